// TZentaClientWebData: the update engine's data module. One instance,
// ZentaClientWebData, is made by the program entry and owned by the general
// application object.
//
// Thread-safety: the engine's status is read and written by SOAP calls on
// connection threads and by the engine on the main thread; every access goes
// through the status lock.
#pragma once

#include <mutex>

#include "platform/core/Classes.h"
#include "webservice/ClientWebServiceIntf.h"

namespace zenta {

class TZentaClientWebData : public TDataModule {
  ZENTA_CLASS(TZentaClientWebData, TDataModule)
 public:
  explicit TZentaClientWebData(TComponent* owner);
  ~TZentaClientWebData() override;

  // Copies the engine's status into target (its writers run).
  void CopyStatusTo(TUpdateStatus& target) const;
  // Takes the client's wishes into the engine's status; newValues holds
  // what the engine left in it. Nothing is saved yet.
  void SetUpdateStatus(TUpdateStatus& newValues);

 private:
  mutable std::mutex FStatusMutex;
  TUpdateStatus FUpdateStatus;  // guarded by FStatusMutex
};

// The single engine instance while it exists, else nullptr.
TZentaClientWebData* ZentaClientWebData();

}  // namespace zenta
