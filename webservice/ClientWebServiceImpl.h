// TClientWebService: the implementation of IClientWebService. The
// dispatcher makes one new object per call and frees it after the call.
//
// Client is the check-in; the four update operations forward to the single
// update engine ZentaClientWebData and never raise: a failure answers false
// or the empty result.
#pragma once

#include <memory>

#include "webservice/ClientWebServiceIntf.h"

namespace zenta {

class TClientWebService : public TInvokableClass, public IClientWebService {
 public:
  TClientWebService();
  std::unique_ptr<TZentaClient> Client(const TZentaClient* Value) override;
  bool UpdateCheck(TUpdateStatus& Current) override;
  bool SetUpdateParams(TUpdateStatus& NewValues) override;
  std::shared_ptr<const TXMLData> VersionInfo(const std::string& Version) override;
  std::shared_ptr<const TXMLData> ZentaURLList() override;

 private:
  // Not used by any operation.
  std::unique_ptr<TXMLData> FZentaURLList;
  std::unique_ptr<TXMLData> FVersionInfo;
};

// Registers IClientWebService and TClientWebService as its implementation
// (idempotent); the program entry calls it before the HTTP server opens.
void RegisterClientWebService();

}  // namespace zenta
