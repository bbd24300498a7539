/*
 * Routes each HTTP request by path and method to the SOAP dispatcher, the WSDL publisher or the
 * service information page. UseZentaClientWebModule registers the interfaces first and installs
 * the module factory last, so modules made by that factory find them registered.
 */
#include "webservice/ZentaClientWebModule.h"

#include "platform/core/SysUtils.h"
#include "webservice/ClientWebServiceImpl.h"
#include "webservice/SoapDispatcher.h"
#include "webservice/WSDLPublish.h"

namespace zenta {

void TZentaClientWebModule::WebModule1DefaultHandlerAction(const TWebRequest& request,
                                                           TWebResponse& response, bool& handled) {
  ServiceInfo(request, response);
  handled = true;
}

bool TZentaClientWebModule::HandleRequest(const TWebRequest& request, TWebResponse& response) {
  bool handled = false;
  const std::string& path = request.PathInfo;
  if (path == "/") {
    WebModule1DefaultHandlerAction(request, response, handled);
  } else if (request.Method == "POST" && StartsText("/soap", path)) {
    DispatchSoap(request, response);
    handled = true;
  } else if (StartsText("/wsdl", path)) {
    PublishWSDL(request, response);
    handled = true;
  } else {
    // A GET under /soap ends here too, since the dispatcher is given POST requests only.
    WebModule1DefaultHandlerAction(request, response, handled);
  }
  return handled;
}

void UseZentaClientWebModule() {
  RegisterClientWebService();
  RegisterWSDLPublish();
  WebRequestHandler().SetWebModuleFactory([] { return std::make_unique<TZentaClientWebModule>(); });
}

}  // namespace zenta
