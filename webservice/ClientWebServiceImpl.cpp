/*
 * Connects the service's operations with the code that does the work: Client hands the request
 * text to AnswerCheckIn, and the update calls go to the engine reached through TEngineUse. Each of
 * those calls takes its own TEngineUse and tests it before use, as the engine may not be running.
 * RegisterClientWebService gives the registry a factory for the class.
 */
#include "webservice/ClientWebServiceImpl.h"

#include <mutex>
#include <optional>

#include "Common/source/v16/ProgramEvents.h"
#include "platform/core/Exceptions.h"
#include "update/ZentaClientWebData.h"
#include "webservice/ClientCheckIn.h"

namespace zenta {

TClientWebService::TClientWebService()
    : FZentaURLList(std::make_unique<TXMLData>()), FVersionInfo(std::make_unique<TXMLData>()) {}

std::unique_ptr<TZentaClient> TClientWebService::Client(const TZentaClient* Value) {
  if (!Value || Value->Data.empty()) return nullptr;
  std::optional<std::string> answer = AnswerCheckIn(Value->Data);
  if (!answer) return nullptr;
  // The caller's record comes back with only Data replaced.
  auto result = std::make_unique<TZentaClient>();
  result->UserId = Value->UserId;
  result->Date = Value->Date;
  // Copied along with Date, because WireDate sends this text back while it still reads as Date.
  result->DateText = Value->DateText;
  result->Data = std::move(*answer);
  return result;
}

bool TClientWebService::UpdateCheck(TUpdateStatus& Current) {
  try {
    TEngineUse engine;
    // Thrown inside the try, so an absent engine is reported and answered like a failure of the
    // engine.
    if (!engine) throw EZentaException("The update engine is not running");
    engine->CopyStatusTo(Current);
    return true;
  } catch (const std::exception& e) {
    ReportProgramEvent(28, e.what(), 2, 3);
    return false;
  }
}

bool TClientWebService::SetUpdateParams(TUpdateStatus& NewValues) {
  try {
    TEngineUse engine;
    if (!engine) throw EZentaException("The update engine is not running");
    engine->SetUpdateStatus(NewValues);
    return true;
  } catch (const std::exception& e) {
    ReportProgramEvent(27, e.what(), 2, 3);
    return false;
  }
}

std::shared_ptr<const TXMLData> TClientWebService::VersionInfo(const std::string& Version) {
  // The engine records its own failures (error 37) and answers nullptr.
  TEngineUse engine;
  // An absent engine is not reported here, unlike in the two calls above; the client gets the
  // empty result.
  if (!engine) return nullptr;
  return engine->VersionInfo(Version);
}

std::shared_ptr<const TXMLData> TClientWebService::ZentaURLList() { return nullptr; }

void RegisterClientWebService() {
  static std::once_flag once;
  // The flag is set when the body returns; if a registration raises, the next call tries again.
  std::call_once(once, [] {
    ClientWebServiceInterface();  // registers the interface
    InvRegistry().RegisterInvokableClass("IClientWebService",
                                         [] { return std::make_unique<TClientWebService>(); });
  });
}

}  // namespace zenta
