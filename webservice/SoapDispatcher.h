// The SOAP dispatcher and invoker: decodes a SOAP 1.1 RPC/encoded request
// against the invokable registry, calls the operation on a new
// implementation object and encodes the response (objects as
// multi-reference values inside the response element, every accessor typed,
// UTF-8 announced in the content type).
//
// Any error is answered with HTTP status 500 and a SOAP 1.1 Fault whose
// faultstring is the error's text: faultcode Client for a request that
// cannot be decoded, carries a document type declaration or names nothing
// registered; Server for an error raised by the operation and for any other
// failure (memory among them), while decoding too. When decoding fails the
// operation is not called.
//
// Thread-safety: DispatchSoap may run on many threads at once.
#pragma once

#include <string>
#include <string_view>

#include "platform/http/HTTPApp.h"

namespace zenta {

inline constexpr const char* SoapContentType = "text/xml; charset=utf-8";

// The interface is found from the SOAPAction header when it is sent and is
// more than "" (an action that matches nothing is not retried by path),
// otherwise from the last segment of the path. An action with "#" must name,
// after it, an operation of the interface and the one the body calls.
void DispatchSoap(const TWebRequest& request, TWebResponse& response);

// A SOAP 1.1 Fault envelope.
std::string SoapFaultEnvelope(std::string_view faultCode, std::string_view faultString);

}  // namespace zenta
