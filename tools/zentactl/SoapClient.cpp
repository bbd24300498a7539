/*
 * Carries out the web service's operations as SOAP calls over HTTP. Each public operation packs
 * its arguments into TSoapValue objects and goes through Call, which builds the request, has Post
 * send it and decodes the answer into the same arguments and a result. Post reuses one curl handle
 * for the life of the client and sorts transport failures into ENotAnswering and EBadAnswer. A
 * SOAP fault passes through Call unchanged.
 */
#include "tools/zentactl/SoapClient.h"

#include "platform/core/Format.h"
#include "platform/net/CurlLibrary.h"

namespace zentactl {

using namespace zenta;

namespace {

struct TAnswer {
  std::string Body;
  bool TooLong = false;
};

// libcurl may call this many times for one answer, so the size is checked against what has already
// been gathered. Returning less than n makes the transfer end with CURLE_WRITE_ERROR, and TooLong
// tells Post that the limit was the cause.
size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* answer = static_cast<TAnswer*>(user);
  size_t n = size * count;
  if (answer->Body.size() + n > soap::MaxAnswerSize) {
    answer->TooLong = true;
    return 0;  // ends the transfer
  }
  answer->Body.append(data, n);
  return n;
}

const TSoapOperation& Operation(const std::string& name) {
  const TSoapOperation* op = ClientWebServiceInterface().FindOperation(name);
  if (!op) throw EZentaException("The contract has no operation " + name);
  return *op;
}

}  // namespace

TSoapClient::TSoapClient(std::string url) : FURL(std::move(url)) {
  FCurl = Curl().EasyInit();
  if (!FCurl) throw EZentaException("libcurl could not be set up");
}

TSoapClient::~TSoapClient() { Curl().EasyCleanup(static_cast<CURL*>(FCurl)); }

std::string TSoapClient::Post(const std::string& action, const std::string& body) {
  const TCurlLibrary& lib = Curl();
  CURL* curl = static_cast<CURL*>(FCurl);
  // Clears the options of the previous call, some of which point to that call's locals; open
  // connections are kept for reuse.
  lib.EasyReset(curl);
  TAnswer answer;
  char error[CURL_ERROR_SIZE] = "";
  std::string soapAction = "SOAPAction: \"" + action + "\"";
  curl_slist* headers = lib.SlistAppend(nullptr, "Content-Type: text/xml; charset=utf-8");
  headers = lib.SlistAppend(headers, soapAction.c_str());
  lib.EasySetopt(curl, CURLOPT_URL, FURL.c_str());
  lib.EasySetopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  lib.EasySetopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  lib.EasySetopt(curl, CURLOPT_POST, 1L);
  // libcurl does not copy the body here, so it must outlive EasyPerform. The size is given
  // separately because without it libcurl would take the length with strlen.
  lib.EasySetopt(curl, CURLOPT_POSTFIELDS, body.data());
  lib.EasySetopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  lib.EasySetopt(curl, CURLOPT_HTTPHEADER, headers);
  lib.EasySetopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
  lib.EasySetopt(curl, CURLOPT_WRITEDATA, &answer);
  lib.EasySetopt(curl, CURLOPT_ERRORBUFFER, error);
  lib.EasySetopt(curl, CURLOPT_CONNECTTIMEOUT, ConnectSeconds);
  lib.EasySetopt(curl, CURLOPT_TIMEOUT, TimeoutSeconds);
  // Keeps libcurl from using signals for its timeouts, which would affect the whole process.
  lib.EasySetopt(curl, CURLOPT_NOSIGNAL, 1L);
  CURLcode rc = lib.EasyPerform(curl);
  // The handle only refers to the list, so it can be freed no earlier than after the transfer.
  lib.SlistFreeAll(headers);
  long status = 0;
  lib.EasyGetinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The error buffer has the more exact text but may stay empty; the general text for rc then
  // stands in.
  std::string why = error[0] ? error : lib.EasyStrerror(rc);
  switch (rc) {
    case CURLE_OK:
      break;
    case CURLE_OPERATION_TIMEDOUT:
      throw ENotAnswering(
          Format("no answer from %s within %d s", FURL, static_cast<int>(TimeoutSeconds)), true);
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      throw ENotAnswering(Format("nothing answers at %s (%s)", FURL, why), false);
    case CURLE_WRITE_ERROR:
      // Without TooLong, the write error is reported like any other failure below.
      if (answer.TooLong)
        throw EBadAnswer(Format("the answer from %s is longer than %d MiB", FURL,
                                static_cast<int>(soap::MaxAnswerSize >> 20)));
      [[fallthrough]];
    default:
      throw EBadAnswer(Format("the call to %s failed: %s", FURL, why));
  }
  // A fault comes with 500; any other status is not the service's answer.
  if (status != 200 && status != 500)
    throw EBadAnswer(
        Format("%s answered HTTP status %d, not a SOAP answer", FURL, static_cast<int>(status)));
  // Body is a member, so a plain return would copy it; the move avoids that.
  return std::move(answer.Body);
}

// args go both ways: they are encoded into the request, then ReadResponse gets them again for the
// values that come back. Only decoding is inside the try, so exceptions from Post reach the caller
// as they are.
void TSoapClient::Call(const std::string& operation, std::vector<TSoapValue>& args,
                       TSoapValue& result) {
  const TInvokableInterface& intf = ClientWebServiceInterface();
  const TSoapOperation& op = Operation(operation);
  std::string answer = Post(intf.SoapAction(op), soap::BuildRequest(intf, op, args));
  try {
    soap::ReadResponse(answer, intf, op, args, result);
  } catch (const ESoapFault&) {
    throw;
  } catch (const std::exception& e) {
    throw EBadAnswer(Format("the answer of %s to %s cannot be read: %s", FURL, operation,
                            std::string(e.what())));
  }
}

bool TSoapClient::UpdateCheck(TUpdateStatus& current) {
  std::vector<TSoapValue> args(1);
  // An empty object is sent to give the argument its type; the service's status is read from the
  // same slot after the call.
  args[0].Owned = std::make_unique<TUpdateStatus>();
  TSoapValue result;
  Call("UpdateCheck", args, result);
  if (auto* status = dynamic_cast<TUpdateStatus*>(args[0].Owned.get()))
    TUpdateStatus::CopyObject(*status, current);
  // An answer without a result value counts as false.
  return !result.Value.IsEmpty() && result.Value.AsBoolean();
}

bool TSoapClient::SetUpdateParams(TUpdateStatus& newValues) {
  std::vector<TSoapValue> args(1);
  auto sent = std::make_unique<TUpdateStatus>();
  // Sends a copy, so newValues keeps its content if Call throws and is overwritten only after an
  // answer was decoded.
  TUpdateStatus::CopyObject(newValues, *sent);
  args[0].Owned = std::move(sent);
  TSoapValue result;
  Call("SetUpdateParams", args, result);
  if (auto* status = dynamic_cast<TUpdateStatus*>(args[0].Owned.get()))
    TUpdateStatus::CopyObject(*status, newValues);
  return !result.Value.IsEmpty() && result.Value.AsBoolean();
}

std::unique_ptr<TXMLData> TSoapClient::VersionInfo(const std::string& version) {
  std::vector<TSoapValue> args(1);
  args[0].Value = version;
  TSoapValue result;
  Call("VersionInfo", args, result);
  auto* data = dynamic_cast<TXMLData*>(result.Owned.get());
  if (!data || data->IsEmpty()) return nullptr;
  // result owns the object until here, so the early return above frees it; the release prevents a
  // second delete.
  result.Owned.release();
  return std::unique_ptr<TXMLData>(data);
}

}  // namespace zentactl
