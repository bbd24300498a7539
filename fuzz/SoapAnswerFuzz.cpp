// The answer reader of zentactl update takes HTTP bodies from whatever
// answers at a URL: whatever it gets, it reads the answer or raises one of
// an exception that names the problem, without crashing, hanging or growing without bound.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "webservice/ClientWebServiceIntf.h"
#include "webservice/SoapCall.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zenta;
  std::string_view answer(reinterpret_cast<const char*>(data), size);
  const TInvokableInterface& intf = ClientWebServiceInterface();
  for (const char* name : {"UpdateCheck", "VersionInfo"}) {
    const TSoapOperation* op = intf.FindOperation(name);
    std::vector<TSoapValue> args(op->Params.size());
    TSoapValue result;
    try {
      soap::ReadResponse(answer, intf, *op, args, result);
    } catch (const std::exception&) {
      // a fault or an answer that cannot be read: what the caller reports
    }
  }
  return 0;
}
