// TZentaDesktopClientWService: the one service module of the system, shown
// as "Zenta Kullanıcı Servisi".
#pragma once

#include "service/SvcMgrFlex.h"

namespace zenta {

class TZentaDesktopClientWService : public TServiceFlex {
  ZENTA_CLASS(TZentaDesktopClientWService, TServiceFlex)
 public:
  explicit TZentaDesktopClientWService(TComponent* owner);
};

}  // namespace zenta
