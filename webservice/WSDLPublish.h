// The WSDL and service-information publisher: the WSDL of a registered
// interface (RPC/encoded binding, the named types described from their
// run-time properties, the service address built from the request's own
// scheme, host and port), the list of interfaces, the service information
// page and the inspection document.
//
// Thread-safety: every function may run on many threads at once.
#pragma once

#include <string>

#include "platform/http/HTTPApp.h"
#include "webservice/InvokeRegistry.h"

namespace zenta {

// The publisher's own interface, shown on the information pages.
inline constexpr const char* WSDLPublishIntfName = "IWSDLPublish";
inline constexpr const char* WSDLPublishDoc = "Lists all the PortTypes published by this Service";

// "<scheme>://<host>" of the request ("localhost" when it names no host).
std::string RequestBaseURL(const TWebRequest& request);
std::string InterfaceWSDL(const TInvokableInterface& intf, const std::string& baseURL);

// Answers a request under "/wsdl": "/wsdl/<interface>" is that interface's
// WSDL, "/wsdl" alone the list of interfaces, anything else a 404 page.
void PublishWSDL(const TWebRequest& request, TWebResponse& response);
// The service information page ("intf" and "types" query fields), or the
// inspection document for "/inspection.wsil".
void ServiceInfo(const TWebRequest& request, TWebResponse& response);

// Registers the publisher's own interface (idempotent).
void RegisterWSDLPublish();

}  // namespace zenta
