// The calling side of the SOAP codec: the request envelope of one operation
// and the reading of the service's answer, in the same RPC/encoded form the
// dispatcher speaks (objects inline in requests; answers may hold inline or
// multi-reference objects).
//
// Thread-safety: the functions keep no state and may run on any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Exceptions.h"
#include "webservice/InvokeRegistry.h"
#include "webservice/SoapCodec.h"

namespace zenta {

// The service answered with a SOAP fault; the message is its faultstring.
class ESoapFault : public Exception {
 public:
  ESoapFault(std::string faultString, std::string faultCode)
      : Exception(std::move(faultString)), FFaultCode(std::move(faultCode)) {}
  const std::string& FaultCode() const noexcept { return FFaultCode; }
  const char* ClassName() const noexcept override { return "ESoapFault"; }

 private:
  std::string FFaultCode;
};

namespace soap {

// The longest answer read (a whole version list fits well).
inline constexpr size_t MaxAnswerSize = 64u << 20;

// The envelope that calls op of intf with args (one per parameter, in order).
std::string BuildRequest(const TInvokableInterface& intf, const TSoapOperation& op,
                         const std::vector<TSoapValue>& args);

// Reads an answer to op: the result into result, the in/out parameters into
// their places in args. Raises ESoapFault for a fault and ESoapDecodeError for
// an answer that is not op's response (the message says what is wrong); on
// failure result and args hold whatever was read before it.
void ReadResponse(std::string_view answer, const TInvokableInterface& intf,
                  const TSoapOperation& op, std::vector<TSoapValue>& args, TSoapValue& result);

}  // namespace soap
}  // namespace zenta
