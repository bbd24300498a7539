// TZentaClientWebData: the update engine's data module. One instance,
// ZentaClientWebData, is made by the program entry and owned by the general
// application object.
#pragma once

#include "platform/core/Classes.h"

namespace zenta {

class TZentaClientWebData : public TDataModule {
  ZENTA_CLASS(TZentaClientWebData, TDataModule)
 public:
  explicit TZentaClientWebData(TComponent* owner);
  ~TZentaClientWebData() override;
};

// The single engine instance while it exists, else nullptr.
TZentaClientWebData* ZentaClientWebData();

}  // namespace zenta
