// TZentaDesktopClientWService: the one service module of the system, shown
// as "Zenta Kullanıcı Servisi": a web service host on port 8090 whose HTTP
// server is made at the first start (the create handler is unbound). Besides
// serving, it connects to the site configuration (DATABASE.INI), publishes
// the site values and starts the update engine unless the site is a hosted
// one; while the file cannot be found, CheckTimer retries every 10 s.
//
// Which thread runs what: start, stop, pause and continue on the service's
// worker thread; CheckTimerTimer on the main thread. ServiceConnect runs on
// either and is serialised by the module's connect lock; stop and pause take
// that lock too, so a retry in flight finishes before they switch the timer
// off, and a retry that comes after them does nothing.
#pragma once

#include <mutex>
#include <string>

#include "platform/runtime/Timer.h"
#include "service/WebServiceBase.h"
#include "webservice/SiteValues.h"

namespace zenta {

// The error text of the last connection attempt that was written to the
// event log; empty at start.
extern TSiteText LastConnectError;

class TZentaDesktopClientWService : public TWebService {
  ZENTA_CLASS(TZentaDesktopClientWService, TWebService)
 public:
  explicit TZentaDesktopClientWService(TComponent* owner);

  // Host identifier of a hosted site; when set it takes the place of
  // DATABASE.INI [Roots] HostID.
  std::string HostID() const;
  void SetHostID(std::string v);
  // Database server; when set it takes the place of [Roots] SQL_Server.
  std::string DBServer() const;
  void SetDBServer(std::string v);

  TTimer* CheckTimer() const { return FCheckTimer; }

  // Also hands the value to the update engine.
  void SetOnLive(bool v) override;
  // Before the module's own settings, gives the update engine the version
  // list's source from the same key (see TCatalogueSettings). This runs on
  // the start thread while nothing of the engine runs yet.
  void LoadParameters(TBasePropertyBag* properties) override;

  // Finds and reads the site configuration, fills the site values and
  // starts the update engine unless the site is hosted; false when no
  // configuration file was found. Raises what expanding the file name or
  // reading the file raises (a file locked past the open time-out).
  bool ServiceConnect();

  void ServiceStart(TService* sender, bool& started) override;
  void ServiceStop(TService* sender, bool& stopped) override;
  void ServicePause(TService* sender, bool& paused) override;
  void ServiceContinue(TService* sender, bool& continued) override;
  void ServiceComponentIsWritable(TServiceFlexBase* sender, TClassFiler* filer,
                                  TComponent* component, bool& isWritable);
  void CheckTimerTimer(TObject* sender);

  static void DescribeProperties(TPropertyBuilder<TZentaDesktopClientWService>& p) {
    using S = TZentaDesktopClientWService;
    p.Prop("HostID", &S::HostID, &S::SetHostID);
    p.Prop("DBServer", &S::DBServer, &S::SetDBServer);
  }

 private:
  bool ConnectLocked();

  TTimer* FCheckTimer;
  std::mutex FConnectMutex;  // serialises connecting and switching CheckTimer off
  mutable std::mutex FSettingsMutex;
  // State below is protected by FSettingsMutex.
  std::string FHostID;
  std::string FDBServer;
};

}  // namespace zenta
