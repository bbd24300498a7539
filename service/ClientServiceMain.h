// TZentaDesktopClientWService: the one service module of the system, shown
// as "Zenta Kullanıcı Servisi": a web service host on port 8090 whose HTTP
// server is made at the first start (the create handler is unbound).
#pragma once

#include "service/WebServiceBase.h"

namespace zenta {

class TZentaDesktopClientWService : public TWebService {
  ZENTA_CLASS(TZentaDesktopClientWService, TWebService)
 public:
  explicit TZentaDesktopClientWService(TComponent* owner);
  // Reads the check-in pass phrase before the server opens.
  void ServiceStart(TService* sender, bool& started) override;
};

}  // namespace zenta
