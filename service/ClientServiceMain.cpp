#include "service/ClientServiceMain.h"

namespace zenta {

TZentaDesktopClientWService::TZentaDesktopClientWService(TComponent* owner) : TServiceFlex(owner) {
  SetName("ZentaDesktopClientWService");
  DisplayName = "Zenta Kullanıcı Servisi";
  Description = "Zenta Yazılımevi Uygulamalarının Sunucu ile bağlantılarını yönetir.";
  UseVirtAccount = true;
  SaveSettings = true;
}

}  // namespace zenta
