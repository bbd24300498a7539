#include "update/ZentaClientWebData.h"

#include <atomic>

namespace zenta {

namespace {
std::atomic<TZentaClientWebData*> gInstance{nullptr};
}

TZentaClientWebData::TZentaClientWebData(TComponent* owner) : TDataModule(owner) {
  SetName("ZentaClientWebData");
  gInstance.store(this);
}

TZentaClientWebData::~TZentaClientWebData() {
  TZentaClientWebData* self = this;
  gInstance.compare_exchange_strong(self, nullptr);
}

TZentaClientWebData* ZentaClientWebData() { return gInstance.load(); }

}  // namespace zenta
