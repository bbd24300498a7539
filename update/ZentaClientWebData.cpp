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

void TZentaClientWebData::CopyStatusTo(TUpdateStatus& target) const {
  TUpdateStatus::CopyObject(FUpdateStatus, target, &FStatusMutex);
}

void TZentaClientWebData::SetUpdateStatus(TUpdateStatus& newValues) {
  std::lock_guard lock(FStatusMutex);
  TUpdateStatus::CopyObject(newValues, FUpdateStatus);
  TUpdateStatus::CopyObject(FUpdateStatus, newValues);
}

TZentaClientWebData* ZentaClientWebData() { return gInstance.load(); }

}  // namespace zenta
