// The service frame: the service module base TService, its worker thread,
// and the service application that installs, uninstalls or dispatches the
// modules it owns.
//
// Which thread runs what:
// - Main thread: program entry, module creation, TServiceApplication::Run; in
//   dispatch mode the event loop (TEventLoop::Main), where every timer fires.
// - Dispatcher thread: blocked in the service dispatcher for the life of the
//   service; the control handler runs on it and only posts requests.
// - Start thread (provided by the dispatcher): registers the control
//   handler, runs the module's start operation (Main), starts the worker
//   thread and waits for it.
// - Worker thread: OnStart, then the stop, pause, continue and interrogate
//   requests, strictly one after another.
// Status is guarded; handlers of the worker thread and timer events on the
// main thread may run at the same time and must guard what they share.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/store/EventSource.h"
#include "platform/svcctl/ServiceControl.h"

namespace zenta {

enum class TServiceType : uint8_t { stWin32, stDevice, stFileSystem };
ZENTA_ENUM(TServiceType, stWin32, stDevice, stFileSystem)
enum class TStartType : uint8_t { stBoot, stSystem, stAuto, stManual, stDisabled };
ZENTA_ENUM(TStartType, stBoot, stSystem, stAuto, stManual, stDisabled)
enum class TErrorSeverity : uint8_t { esIgnore, esNormal, esSevere, esCritical };
ZENTA_ENUM(TErrorSeverity, esIgnore, esNormal, esSevere, esCritical)
enum class TCurrentStatus : uint8_t {
  csStopped,
  csStartPending,
  csStopPending,
  csRunning,
  csContinuePending,
  csPausePending,
  csPaused
};
ZENTA_ENUM(TCurrentStatus, csStopped, csStartPending, csStopPending, csRunning, csContinuePending,
           csPausePending, csPaused)

class TService;
using TServiceEvent = TEvent<TService*>;
using TStartEvent = TEvent<TService*, bool&>;  // also stop, pause, continue

// A service (or load-order group when IsGroup) the service depends on.
class TDependency : public TCollectionItem {
  ZENTA_CLASS(TDependency, TCollectionItem)
 public:
  explicit TDependency(TCollection* c) : TCollectionItem(c) {}
  std::string Name;
  bool IsGroup = false;
  static void DescribeProperties(TPropertyBuilder<TDependency>& p) {
    p.Prop("Name", &TDependency::Name, &TDependency::Name);
    p.Prop("IsGroup", &TDependency::IsGroup, &TDependency::IsGroup).Default(false);
  }
};

class TServiceThread;

class TService : public TDataModule {
  ZENTA_CLASS(TService, TDataModule)
 public:
  explicit TService(TComponent* owner);
  ~TService() override;

  // Published settings, with the platform's defaults.
  bool AllowStop = true;
  bool AllowPause = true;
  TOwnedCollection Dependencies;
  std::string DisplayName;
  TErrorSeverity ErrorSeverity = TErrorSeverity::esNormal;
  bool Interactive = false;
  std::string LoadGroup;
  std::string Password;
  std::string ServiceStartName;
  TServiceType ServiceType = TServiceType::stWin32;
  TStartType StartType = TStartType::stAuto;
  uint32_t TagID = 0;
  uint32_t WaitHint = 5000;
  TServiceEvent AfterInstall, AfterUninstall, BeforeInstall, BeforeUninstall, OnExecute, OnShutdown;
  TStartEvent OnStart, OnStop, OnPause, OnContinue;

  TCurrentStatus Status() const;
  // The exit code reported with every status: Win32ErrCode, or, when ErrCode
  // is not 0, ERROR_SERVICE_SPECIFIC_ERROR with ErrCode as the service's own
  // code. A handler may set them; a start that fails with an exception sets
  // them itself (see FailStart), so a stopped service shows why.
  uint32_t Win32ErrCode() const;
  uint32_t ErrCode() const;
  void SetExitCode(uint32_t win32ErrCode, uint32_t errCode = 0);
  // Records a start that ended with this exception: an EZentaException with
  // an ErrorCode gives the service-specific form, anything else
  // ERROR_EXCEPTION_IN_SERVICE; a code a handler set first is kept.
  void FailStart(const std::exception& e);
  // Sets the status and reports it to the controller.
  void SetStatus(TCurrentStatus status);
  void ReportStatus();
  // Writes to the event log under the module's name (registered on first
  // use), category 0, event id 0 unless given.
  void LogMessage(const std::string& message, uint16_t type = EVENTLOG_ERROR_TYPE,
                  uint16_t category = 0, uint32_t id = 0);
  const std::vector<std::string>& Params() const { return FParams; }
  // The worker thread's id while it runs (for tests and diagnostics).
  std::thread::id WorkerThreadId() const;
  bool Terminated() const;

  // Called by the service application.
  virtual void Install(svc::TScHandle& manager);
  virtual void Uninstall(svc::TScHandle& manager);
  // The start operation, on the dispatcher's start thread: registers the
  // control handler, then DoStart.
  void Main(const std::vector<std::string>& args);
  // The entry the controller calls with a control code (posts it to the worker).
  void Controller(uint32_t code);

  // Values passed to the service database.
  uint32_t NTServiceType() const;
  uint32_t NTStartType() const;
  uint32_t NTErrorSeverity() const;
  std::vector<std::string> NTDependencies() const;
  // The service database's settings of this module for a command line.
  svc::TServiceConfig ServiceConfig(const std::string& commandLine) const;

  static void DescribeProperties(TPropertyBuilder<TService>& p) {
    p.Prop("AllowStop", &TService::AllowStop, &TService::AllowStop).Default(true);
    p.Prop("AllowPause", &TService::AllowPause, &TService::AllowPause).Default(true);
    p.Prop("Dependencies", &TService::GetDependencies);
    p.Prop("DisplayName", &TService::DisplayName, &TService::DisplayName);
    p.Prop("ErrorSeverity", &TService::ErrorSeverity, &TService::ErrorSeverity)
        .Default(TErrorSeverity::esNormal);
    p.Prop("Interactive", &TService::Interactive, &TService::Interactive).Default(false);
    p.Prop("LoadGroup", &TService::LoadGroup, &TService::LoadGroup);
    p.Prop("Password", &TService::Password, &TService::Password);
    p.Prop("ServiceStartName", &TService::ServiceStartName, &TService::ServiceStartName);
    p.Prop("ServiceType", &TService::ServiceType, &TService::ServiceType)
        .Default(TServiceType::stWin32);
    p.Prop("StartType", &TService::StartType, &TService::StartType).Default(TStartType::stAuto);
    p.Prop("TagID", &TService::TagID, &TService::TagID).Default(0);
    p.Prop("WaitHint", &TService::WaitHint, &TService::WaitHint).Default(5000);
    p.Prop("AfterInstall", &TService::AfterInstall, &TService::AfterInstall);
    p.Prop("AfterUninstall", &TService::AfterUninstall, &TService::AfterUninstall);
    p.Prop("BeforeInstall", &TService::BeforeInstall, &TService::BeforeInstall);
    p.Prop("BeforeUninstall", &TService::BeforeUninstall, &TService::BeforeUninstall);
    p.Prop("OnContinue", &TService::OnContinue, &TService::OnContinue);
    p.Prop("OnExecute", &TService::OnExecute, &TService::OnExecute);
    p.Prop("OnPause", &TService::OnPause, &TService::OnPause);
    p.Prop("OnShutdown", &TService::OnShutdown, &TService::OnShutdown);
    p.Prop("OnStart", &TService::OnStart, &TService::OnStart);
    p.Prop("OnStop", &TService::OnStop, &TService::OnStop);
  }

 protected:
  // Runs the worker thread and waits for it; the status ends stopped.
  virtual void DoStart();
  // Handlers of the worker thread; each returns the flag the event left.
  virtual bool DoStop();
  virtual bool DoPause();
  virtual bool DoContinue();
  virtual void DoInterrogate();
  virtual void DoShutdown();
  virtual bool DoCustomControl(uint32_t code);

 private:
  friend class TServiceThread;
  TOwnedCollection* GetDependencies() const { return const_cast<TOwnedCollection*>(&Dependencies); }
  uint32_t ControlsAccepted() const;

  mutable std::mutex FStatusMutex;
  // State below is protected by FStatusMutex.
  TCurrentStatus FStatus = TCurrentStatus::csStopped;
  uint32_t FWin32ErrCode = 0;
  uint32_t FErrCode = 0;
  svc::TServiceStatusHandlePtr FStatusHandle;
  std::unique_ptr<TEventSource> FEventLog;

  std::vector<std::string> FParams;
  std::unique_ptr<TServiceThread> FServiceThread;
  mutable std::mutex FThreadMutex;  // guards FServiceThread's creation and reset
};

// The worker thread of a module: OnStart, then the control requests.
class TServiceThread {
 public:
  explicit TServiceThread(TService* service);
  ~TServiceThread();
  void Start();
  void WaitFor();
  void Post(uint32_t code);
  bool Terminated() const;
  std::thread::id Id() const { return FThread.get_id(); }

 private:
  void Execute();
  // Handles requests; with wait, blocks for them until terminated.
  void ProcessRequests(bool wait);
  void Handle(uint32_t code);

  TService* FService;
  std::thread FThread;
  mutable std::mutex FMutex;
  // State below is protected by FMutex.
  std::condition_variable FWake;
  std::deque<uint32_t> FRequests;
  bool FTerminated = false;
};

// The general application object: owns the data modules that are not
// services; never shows a window.
class TApplication : public TComponent {
  ZENTA_CLASS(TApplication, TComponent)
 public:
  explicit TApplication(TComponent* owner) : TComponent(owner) {}
};

class TServiceApplication : public TComponent {
  ZENTA_CLASS(TServiceApplication, TComponent)
 public:
  explicit TServiceApplication(TComponent* owner);
  ~TServiceApplication() override;

  // Runs the startup procedures.
  virtual void Initialize();
  // A service module class is made with this application as owner; any
  // other data module class is handed to the general application object.
  // The new module's Loaded runs before this returns.
  TComponent* CreateForm(const TClassInfo& cls);
  template <typename T>
  T* CreateForm() {
    return static_cast<T*>(CreateForm(T::ClassInfoStatic()));
  }
  virtual void Run();
  // The install and uninstall loops.
  void RegisterServices(bool install, bool silent);
  // Non-zero after an install or uninstall loop reported an error.
  int ExitCode() const { return FExitCode; }

  // Messages: information to standard output, errors to standard error.
  virtual void DisplayMessage(const std::string& message, bool isError);

 protected:
  void DispatchServiceMain(const std::string& name, const std::vector<std::string>& args);
  // Dispatch mode: the dispatcher thread, the main loop, the exit order.
  void DispatchMode();
  int FExitCode = 0;
};

// The process's objects. Both exist from process initialisation on.
TApplication& Application();
TServiceApplication& ServiceApplication();
// Replaces the service application object (the flexible one takes the
// default's place during initialisation); takes ownership.
void SetServiceApplication(TServiceApplication* app);
// Frees the modules (general application's first) and the objects.
void DestroyApplications();

}  // namespace zenta
