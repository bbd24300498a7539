#include "service/ClientServiceMain.h"

#include "webservice/CheckInPassPhrase.h"

namespace zenta {

TZentaDesktopClientWService::TZentaDesktopClientWService(TComponent* owner)
    : TWebService(owner) {
  SetName("ZentaDesktopClientWService");
  DisplayName = "Zenta Kullanıcı Servisi";
  Description = "Zenta Yazılımevi Uygulamalarının Sunucu ile bağlantılarını yönetir.";
  OnCreate = nullptr;
  SetPort(8090);
}

void TZentaDesktopClientWService::ServiceStart(TService* sender, bool& started) {
  LoadCheckInPassPhrase(Name());
  TWebService::ServiceStart(sender, started);
}

}  // namespace zenta
