#include "service/ClientServiceMain.h"

namespace zenta {

TZentaDesktopClientWService::TZentaDesktopClientWService(TComponent* owner)
    : TWebService(owner) {
  SetName("ZentaDesktopClientWService");
  DisplayName = "Zenta Kullanıcı Servisi";
  Description = "Zenta Yazılımevi Uygulamalarının Sunucu ile bağlantılarını yönetir.";
  OnCreate = nullptr;
  SetPort(8090);
}

}  // namespace zenta
