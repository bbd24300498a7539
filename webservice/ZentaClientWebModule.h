// TZentaClientWebModule: the web module that routes every HTTP request.
// Routes, tried in order:
//   1. any method, exactly "/"           the service information page
//   2. POST, path beginning "/soap"      the SOAP dispatcher
//   3. any method, path beginning "/wsdl" WSDL documents and interface pages
//   4. anything else                     the service information page
// A module instance keeps no state between requests.
//
// Thread-safety: one instance serves one request at a time; the web request
// handler lends instances to the server's pool threads.
#pragma once

#include <memory>

#include "platform/http/HTTPApp.h"

namespace zenta {

class TZentaClientWebModule : public TWebModule {
 public:
  bool HandleRequest(const TWebRequest& request, TWebResponse& response) override;
  // DefaultHandler's action: the publisher's service information page.
  void WebModule1DefaultHandlerAction(const TWebRequest& request, TWebResponse& response,
                                      bool& handled);
};

// Sets the web request handler's module class to TZentaClientWebModule and
// registers the interfaces the module publishes.
void UseZentaClientWebModule();

}  // namespace zenta
