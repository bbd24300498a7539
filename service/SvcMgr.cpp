/*
 * Hosts service modules: the application object installs or removes them, or hands them to the
 * control dispatcher, and each started module runs its events on its own worker thread. The
 * dispatcher reaches TService::Main, which registers the control handler and blocks in DoStart
 * until the worker ends. Control codes go through Controller into the worker's queue and are
 * handled there one by one, while every state change travels through SetStatus to ReportStatus.
 * FThreadMutex guards the pointer to the worker and FStatusMutex the state, exit codes and status
 * handle; neither may be held while waiting for the worker.
 */
#include "service/SvcMgr.h"

#include <cstdio>
#include <iostream>

#include "Common/source/v16/StartupHooks.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Format.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Win32Error.h"
#include "platform/runtime/EventLoop.h"
#include "platform/runtime/SystemdNotify.h"
#include "platform/store/EventSource.h"

namespace zenta {

namespace {
constexpr const char* SServiceFailed = "Service failed on %s: %s";
constexpr const char* SCustomError = "Service failed in custom message(%d): %s";

std::string Message(const std::exception& e) { return e.what(); }
}  // namespace

// ---------------------------------------------------------------- TService

TService::TService(TComponent* owner)
    : TDataModule(owner), Dependencies(this, TDependency::ClassInfoStatic()) {}

// Takes the worker out under the lock but waits for it after release: the worker may call
// Terminated or WorkerThreadId, which need the same mutex, and would otherwise deadlock with this
// join. The posted shutdown code is what makes a waiting worker end.
TService::~TService() {
  std::unique_ptr<TServiceThread> thread;
  {
    std::lock_guard<std::mutex> lock(FThreadMutex);
    thread = std::move(FServiceThread);
  }
  if (thread) {
    thread->Post(svc::SERVICE_CONTROL_SHUTDOWN);
    thread->WaitFor();
  }
}

TCurrentStatus TService::Status() const {
  std::lock_guard<std::mutex> lock(FStatusMutex);
  return FStatus;
}

uint32_t TService::Win32ErrCode() const {
  std::lock_guard<std::mutex> lock(FStatusMutex);
  return FWin32ErrCode;
}

uint32_t TService::ErrCode() const {
  std::lock_guard<std::mutex> lock(FStatusMutex);
  return FErrCode;
}

// Both codes change under one lock, so a status report cannot pair a new one with an old one.
void TService::SetExitCode(uint32_t win32ErrCode, uint32_t errCode) {
  std::lock_guard<std::mutex> lock(FStatusMutex);
  FWin32ErrCode = win32ErrCode;
  FErrCode = errCode;
}

// Turns the exception of a failed start into exit codes. An EZentaException with code 7 gives
// FErrCode 7; one with code 0, or another exception type, gives ERROR_EXCEPTION_IN_SERVICE.
// Nothing is reported here, so a status must be set afterwards for the controller to see the
// codes.
void TService::FailStart(const std::exception& e) {
  uint32_t specific = 0;
  if (auto* z = dynamic_cast<const EZentaException*>(&e)) specific = z->ErrorCode();
  std::lock_guard<std::mutex> lock(FStatusMutex);
  // Codes already set, for example by the start handler through SetExitCode, are kept as the more
  // exact reason.
  if (FWin32ErrCode != 0 || FErrCode != 0) return;
  if (specific != 0)
    FErrCode = specific;
  else
    FWin32ErrCode = win32::ERROR_EXCEPTION_IN_SERVICE;
}

void TService::SetStatus(TCurrentStatus status) {
  {
    std::lock_guard<std::mutex> lock(FStatusMutex);
    FStatus = status;
  }
  // Called after the lock is released, because ReportStatus takes the same non-recursive mutex.
  ReportStatus();
}

uint32_t TService::NTServiceType() const {
  uint32_t t;
  switch (ServiceType) {
    case TServiceType::stDevice:
      return svc::SERVICE_KERNEL_DRIVER;
    case TServiceType::stFileSystem:
      return svc::SERVICE_FILE_SYSTEM_DRIVER;
    default:
      t = svc::SERVICE_WIN32_OWN_PROCESS;
  }
  // Several service modules in one executable share the process.
  int services = 0;
  if (Owner())
    for (int i = 0; i < Owner()->ComponentCount(); ++i)
      if (dynamic_cast<TService*>(Owner()->Components(i))) ++services;
  // Counts the service modules with the same owner, this one included: one gives an own-process
  // service, two or more a shared one. Without an owner the count is 0 and the type stays
  // own-process.
  if (services > 1) t = svc::SERVICE_WIN32_SHARE_PROCESS;
  if (Interactive) t |= svc::SERVICE_INTERACTIVE_PROCESS;
  return t;
}

// The enum's numbers are used directly as start types, so its order must follow the Windows
// constants. Boot and system start become automatic for all but stDevice, since CreateService
// refuses them for services that are no drivers.
uint32_t TService::NTStartType() const {
  uint32_t s = static_cast<uint32_t>(StartType);
  if ((StartType == TStartType::stBoot || StartType == TStartType::stSystem) &&
      ServiceType != TServiceType::stDevice)
    s = svc::SERVICE_AUTO_START;
  return s;
}

uint32_t TService::NTErrorSeverity() const { return static_cast<uint32_t>(ErrorSeverity); }

std::vector<std::string> TService::NTDependencies() const {
  std::vector<std::string> deps;
  for (int i = 0; i < Dependencies.Count(); ++i) {
    auto* d = static_cast<TDependency*>(Dependencies.Items(i));
    // The '+' prefix is how Windows tells a load-order group from a service in a dependency list.
    deps.push_back(d->IsGroup ? "+" + d->Name : d->Name);
  }
  return deps;
}

uint32_t TService::ControlsAccepted() const {
  uint32_t c = svc::SERVICE_ACCEPT_SHUTDOWN;
  if (AllowStop) c |= svc::SERVICE_ACCEPT_STOP;
  if (AllowPause) c |= svc::SERVICE_ACCEPT_PAUSE_CONTINUE;
  return c;
}

// Copies the state under the lock and sends it after release, because the failure path calls
// LogMessage, which locks FStatusMutex itself.
void TService::ReportStatus() {
  // Indexed by the number of TCurrentStatus, so the entries must stay in the order of that enum.
  static const uint32_t states[] = {
      svc::SERVICE_STOPPED, svc::SERVICE_START_PENDING,    svc::SERVICE_STOP_PENDING,
      svc::SERVICE_RUNNING, svc::SERVICE_CONTINUE_PENDING, svc::SERVICE_PAUSE_PENDING,
      svc::SERVICE_PAUSED};
  svc::TServiceStatusHandlePtr handle;
  svc::TServiceStatus st;
  {
    std::lock_guard<std::mutex> lock(FStatusMutex);
    handle = FStatusHandle;
    st.CurrentState = states[static_cast<int>(FStatus)];
    // No controls are offered while a start is pending; they appear with the next state reported.
    st.ControlsAccepted = FStatus == TCurrentStatus::csStartPending ? 0 : ControlsAccepted();
    // A service's own code travels in the second field and the first then says so: FErrCode 7 is
    // sent as ERROR_SERVICE_SPECIFIC_ERROR with 7, while FErrCode 0 sends FWin32ErrCode as it is.
    st.Win32ExitCode = FErrCode != 0 ? win32::ERROR_SERVICE_SPECIFIC_ERROR : FWin32ErrCode;
    st.ServiceSpecificExitCode = FErrCode;
  }
  // Until Main has stored the handle there is no one to report to, and the change stays local.
  if (!handle) return;
  st.ServiceType = NTServiceType();
  st.WaitHint = WaitHint;
  uint32_t err = svc::SetServiceStatus(handle, st);
  if (err != win32::ERROR_SUCCESS) LogMessage(SysErrorMessage(err));
}

void TService::LogMessage(const std::string& message, uint16_t type, uint16_t category,
                          uint32_t id) {
  const TEventSource* source;
  {
    std::lock_guard<std::mutex> lock(FStatusMutex);
    // The source is registered at the first message, under the name the module has then. A later
    // SetName does not move it, so the name must be final before anything is logged.
    if (!FEventLog) FEventLog = RegisterEventSource("", Name());
    source = FEventLog.get();
  }
  // The source lives as long as the module; Report is thread-safe.
  ReportEvent(source, type, category, id, message);
}

std::thread::id TService::WorkerThreadId() const {
  std::lock_guard<std::mutex> lock(FThreadMutex);
  return FServiceThread ? FServiceThread->Id() : std::thread::id();
}

// A module without a worker counts as terminated, so a loop that polls this ends instead of
// running on.
bool TService::Terminated() const {
  std::lock_guard<std::mutex> lock(FThreadMutex);
  return !FServiceThread || FServiceThread->Terminated();
}

svc::TServiceConfig TService::ServiceConfig(const std::string& commandLine) const {
  svc::TServiceConfig cfg;
  cfg.ServiceType = NTServiceType();
  cfg.StartType = NTStartType();
  cfg.ErrorControl = NTErrorSeverity();
  cfg.BinaryPathName = commandLine;
  cfg.LoadOrderGroup = LoadGroup;
  cfg.Dependencies = NTDependencies();
  cfg.ServiceStartName = ServiceStartName;
  cfg.DisplayName = DisplayName;
  return cfg;
}

// Runs BeforeInstall first, so an exception from it leaves the registry untouched.
void TService::Install(svc::TScHandle& manager) {
  BeforeInstall(this);
  std::string path = ModuleFileName();
  // Quotes keep a path with spaces one argument when the stored command line is split: /opt/my
  // app/svc is stored as "/opt/my app/svc".
  if (path.find(' ') != std::string::npos) path = "\"" + path + "\"";
  svc::TServiceConfig cfg = ServiceConfig(path);
  uint32_t tag = TagID;
  svc::TScHandlePtr service;
  // The tag's address is passed only when TagID is above 0. Otherwise no tag is requested and
  // TagID keeps its value.
  uint32_t err = svc::CreateService(manager, Name(), cfg, Password, svc::SERVICE_ALL_ACCESS,
                                    service, TagID > 0 ? &tag : nullptr);
  if (err != win32::ERROR_SUCCESS) RaiseLastOSError(err);
  TagID = tag;
  // The sources the program declares, so that its controller relays them.
  RegisterEventSources(ModuleFileName(), DeclaredEventSources());
  try {
    AfterInstall(this);
  } catch (...) {
    // Takes the new service back out when the event fails. The result is not looked at, so the
    // caller gets the event's own exception.
    svc::DeleteService(*service);
    throw;
  }
}

void TService::Uninstall(svc::TScHandle& manager) {
  BeforeUninstall(this);
  svc::TScHandlePtr service;
  uint32_t err = svc::OpenService(manager, Name(), svc::SERVICE_ALL_ACCESS, service);
  if (err != win32::ERROR_SUCCESS) RaiseLastOSError(err);
  // Success can also mean that the service is only marked, because its controller still runs;
  // AfterUninstall then runs before the key is gone.
  err = svc::DeleteService(*service);
  if (err != win32::ERROR_SUCCESS) RaiseLastOSError(err);
  service.reset();
  UnregisterEventSources(ModuleFileName(), DeclaredEventSources());
  AfterUninstall(this);
}

// Only queues the code, so the calling thread does not wait for the handling. Holding the lock
// across Post keeps the worker object alive meanwhile; a code that comes when there is no worker
// is dropped.
void TService::Controller(uint32_t code) {
  std::lock_guard<std::mutex> lock(FThreadMutex);
  if (FServiceThread) FServiceThread->Post(code);
}

void TService::Main(const std::vector<std::string>& args) {
  FParams = args;
  svc::TServiceStatusHandlePtr handle;
  uint32_t err = svc::RegisterServiceCtrlHandler(
      Name(), [this](uint32_t code) { Controller(code); }, handle);
  if (err != win32::ERROR_SUCCESS) {
    LogMessage(SysErrorMessage(err));
    return;
  }
  {
    // The handle must be stored before DoStart, or the first start-pending report would be
    // skipped.
    std::lock_guard<std::mutex> lock(FStatusMutex);
    FStatusHandle = handle;
  }
  DoStart();
}

// Blocks the calling thread for the whole life of the service, from the start-pending report to
// the stopped one.
void TService::DoStart() {
  try {
    SetStatus(TCurrentStatus::csStartPending);
    try {
      TServiceThread* thread;
      {
        std::lock_guard<std::mutex> lock(FThreadMutex);
        FServiceThread = std::make_unique<TServiceThread>(this);
        // The plain pointer lets this thread wait without the lock, so Controller can go on
        // posting codes to the running worker.
        thread = FServiceThread.get();
      }
      thread->Start();
      thread->WaitFor();
      std::unique_ptr<TServiceThread> done;
      {
        std::lock_guard<std::mutex> lock(FThreadMutex);
        done = std::move(FServiceThread);
      }
    } catch (...) {
      SetStatus(TCurrentStatus::csStopped);
      throw;
    }
    // Reported only after the join, so no handler is still running on the worker when the
    // controller learns that the service has stopped.
    SetStatus(TCurrentStatus::csStopped);
  } catch (const std::exception& e) {
    LogMessage(Format(SServiceFailed, "execute", Message(e)));
  }
}

bool TService::DoStop() {
  // A handler refuses by setting the flag to false; otherwise the stop is accepted. Pause and
  // continue work the same way.
  bool stopped = true;
  OnStop(this, stopped);
  return stopped;
}

bool TService::DoPause() {
  bool paused = true;
  OnPause(this, paused);
  return paused;
}

bool TService::DoContinue() {
  bool continued = true;
  OnContinue(this, continued);
  return continued;
}

void TService::DoInterrogate() { ReportStatus(); }

void TService::DoShutdown() { OnShutdown(this); }

// The base accepts a custom code and does nothing with it; Handle does not look at the result.
bool TService::DoCustomControl(uint32_t) { return true; }

// ---------------------------------------------------------------- worker

TServiceThread::TServiceThread(TService* service) : FService(service) {}

// Destroying a std::thread that is still joinable would terminate the program. After WaitFor the
// thread is no longer joinable and this does nothing.
TServiceThread::~TServiceThread() {
  if (FThread.joinable()) FThread.join();
}

// DoStart stores the object before calling this, so the start handler already finds its worker
// through Terminated and WorkerThreadId. Codes posted in between wait in the queue.
void TServiceThread::Start() {
  FThread = std::thread([this] { Execute(); });
}

void TServiceThread::WaitFor() {
  if (FThread.joinable()) FThread.join();
}

void TServiceThread::Post(uint32_t code) {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FRequests.push_back(code);
  }
  FWake.notify_all();
}

bool TServiceThread::Terminated() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FTerminated;
}

// The body of the worker thread. The outer handler covers the start and sets exit codes through
// FailStart; the inner one covers the running phase and only logs. Nothing derived from
// std::exception leaves the thread, where it would end the process.
void TServiceThread::Execute() {
  try {
    FService->SetStatus(TCurrentStatus::csStartPending);
    bool started = true;
    FService->OnStart(FService, started);
    // A start the handler declined ends without a message or codes of its own; DoStart then
    // reports the service stopped.
    if (!started) return;
    try {
      FService->SetStatus(TCurrentStatus::csRunning);
      // A bound OnExecute takes the place of the waiting loop, so codes stay queued while it runs
      // unless something calls ProcessRequests.
      if (FService->OnExecute)
        FService->OnExecute(FService);
      else
        ProcessRequests(true);
      // Works off what is still queued, such as an interrogate posted just behind the stop.
      ProcessRequests(false);
    } catch (const std::exception& e) {
      FService->LogMessage(Format(SServiceFailed, "execute", Message(e)));
    }
  } catch (const std::exception& e) {
    FService->FailStart(e);
    FService->LogMessage(Format(SServiceFailed, "start", Message(e)));
  }
}

// With wait it sleeps between codes and returns once the worker is terminated; without it, it
// handles what is queued and returns when the queue is empty, even after termination.
void TServiceThread::ProcessRequests(bool wait) {
  for (;;) {
    uint32_t code;
    {
      std::unique_lock<std::mutex> lock(FMutex);
      // The condition is checked before sleeping too, so a code posted earlier is not missed and a
      // spurious wake-up goes back to sleep.
      if (wait) FWake.wait(lock, [this] { return !FRequests.empty() || FTerminated; });
      if (FTerminated && wait) return;
      if (FRequests.empty()) return;
      code = FRequests.front();
      FRequests.pop_front();
    }
    // Runs without FMutex: ending the service locks it, and a handler may post another code.
    Handle(code);
    std::lock_guard<std::mutex> lock(FMutex);
    if (FTerminated && wait) return;
  }
}

// Carries out one control code. A pending state is reported before the event runs, then either the
// new state or the earlier one: a running service that refuses a pause goes running, pause
// pending, running.
void TServiceThread::Handle(uint32_t code) {
  const char* action = "";
  switch (code) {
    case svc::SERVICE_CONTROL_STOP:
      action = "stop";
      break;
    case svc::SERVICE_CONTROL_PAUSE:
      action = "pause";
      break;
    case svc::SERVICE_CONTROL_CONTINUE:
      action = "continue";
      break;
    case svc::SERVICE_CONTROL_INTERROGATE:
      action = "interrogate";
      break;
    case svc::SERVICE_CONTROL_SHUTDOWN:
      action = "shutdown";
      break;
  }
  TCurrentStatus before = FService->Status();
  // Sets the flag without a wake-up, since ProcessRequests checks it on this same thread as soon
  // as Handle returns.
  auto terminate = [this] {
    std::lock_guard<std::mutex> lock(FMutex);
    FTerminated = true;
  };
  try {
    switch (code) {
      case svc::SERVICE_CONTROL_STOP:
        FService->SetStatus(TCurrentStatus::csStopPending);
        // No stopped state is set here: the flag ends the worker's loop, and DoStart reports the
        // stop once the thread is joined.
        if (FService->DoStop())
          terminate();
        else
          FService->SetStatus(before);
        break;
      case svc::SERVICE_CONTROL_PAUSE:
        FService->SetStatus(TCurrentStatus::csPausePending);
        FService->SetStatus(FService->DoPause() ? TCurrentStatus::csPaused : before);
        break;
      case svc::SERVICE_CONTROL_CONTINUE:
        FService->SetStatus(TCurrentStatus::csContinuePending);
        FService->SetStatus(FService->DoContinue() ? TCurrentStatus::csRunning : before);
        break;
      case svc::SERVICE_CONTROL_INTERROGATE:
        FService->DoInterrogate();
        break;
      // Unlike a stop, a shutdown cannot be refused: the worker ends whatever the event does.
      case svc::SERVICE_CONTROL_SHUTDOWN:
        FService->SetStatus(TCurrentStatus::csStopPending);
        FService->DoShutdown();
        terminate();
        break;
      default:
        FService->DoCustomControl(code);
    }
  } catch (const std::exception& e) {
    // A failed event counts as a refusal and the earlier state returns, except for a shutdown,
    // which stays stop-pending because the worker still ends.
    if (code != svc::SERVICE_CONTROL_SHUTDOWN) FService->SetStatus(before);
    // Windows leaves codes from 128 up to the service, so these have no action name and are logged
    // by number: 200 gives "Service failed in custom message(200)".
    if (code < 128)
      FService->LogMessage(Format(SServiceFailed, action, Message(e)));
    else
      FService->LogMessage(Format(SCustomError, static_cast<int>(code), Message(e)));
    if (code == svc::SERVICE_CONTROL_SHUTDOWN) terminate();
  }
}

// ---------------------------------------------------------------- applications

TServiceApplication::TServiceApplication(TComponent* owner) : TComponent(owner) {}

TServiceApplication::~TServiceApplication() = default;

void TServiceApplication::Initialize() { CallInitProc(); }

TComponent* TServiceApplication::CreateForm(const TClassInfo& cls) {
  // Service modules belong to this object because installing and dispatching look for them among
  // its own components; other modules go to the application object.
  TComponent* owner = cls.InheritsFrom(TService::ClassInfoStatic())
                          ? static_cast<TComponent*>(this)
                          : static_cast<TComponent*>(&Application());
  TObject* made = cls.CreateInstance(owner);
  auto* module = dynamic_cast<TComponent*>(made);
  if (!module) {
    delete made;
    throw EInvalidCast("Invalid class typecast");
  }
  try {
    // Called once the constructor has finished, so it works on a complete object.
    module->Loaded();
  } catch (...) {
    delete module;  // a module whose creation failed does not stay owned
    throw;
  }
  return module;
}

void TServiceApplication::DisplayMessage(const std::string& message, bool isError) {
  (isError ? std::cerr : std::cout) << message << std::endl;
}

// Installs or removes the modules one by one. A failure is shown and sets the exit code to 1, but
// the remaining modules are still tried; silent holds back the success message only.
void TServiceApplication::RegisterServices(bool install, bool silent) {
  svc::TScHandlePtr manager;
  uint32_t err = svc::OpenSCManager("", svc::SC_MANAGER_ALL_ACCESS, manager);
  if (err != win32::ERROR_SUCCESS) RaiseLastOSError(err);
  bool success = true;
  for (int i = 0; i < ComponentCount(); ++i) {
    auto* service = dynamic_cast<TService*>(Components(i));
    if (!service) continue;
    try {
      if (install)
        service->Install(*manager);
      else
        service->Uninstall(*manager);
    } catch (const std::exception& e) {
      success = false;
      DisplayMessage(Format(install ? "Service \"%s\" failed to install with error: \"%s\""
                                    : "Service \"%s\" failed to uninstall with error: \"%s\"",
                            service->DisplayName, Message(e)),
                     true);
    }
  }
  if (!success) FExitCode = 1;
  if (success && !silent)
    DisplayMessage(install ? "Service installed successfully" : "Service uninstalled successfully",
                   false);
}

// Runs on a thread of the dispatcher, so exceptions are turned into a stopped status here instead
// of leaving it.
void TServiceApplication::DispatchServiceMain(const std::string& name,
                                              const std::vector<std::string>& args) {
  for (int i = 0; i < ComponentCount(); ++i) {
    auto* service = dynamic_cast<TService*>(Components(i));
    if (service && SameText(service->Name(), name)) {
      try {
        service->Main(args);
      } catch (const std::exception& e) {
        // The start operation's own failures (such as unreadable settings)
        // end this start; the service is reported stopped.
        service->FailStart(e);
        service->LogMessage(Format(SServiceFailed, "execute", Message(e)));
        // Must come after FailStart, so that the stopped report carries the exit codes.
        service->SetStatus(TCurrentStatus::csStopped);
      }
      return;
    }
  }
}

// Runs the service dispatcher on a second thread while the main thread keeps its event loop, which
// timers and posted calls need. The loop ends when the dispatcher returns.
void TServiceApplication::DispatchMode() {
  TEventLoop& loop = TEventLoop::Main();
  loop.SetExceptionReporter(nullptr);  // the executable's event source
  std::vector<svc::TServiceTableEntry> table;
  // The one module of an own-process service runs under the name the
  // controller started it under, whatever switches its command line lacks,
  // so that it reads its own Parameters and logs under its own source.
  std::vector<TService*> services;
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* service = dynamic_cast<TService*>(Components(i))) services.push_back(service);
  std::string started = svc::StartedServiceName();
  // With several modules the started name could not tell which one to rename, so only a single one
  // is. The comparison ignores case, so a mere difference in case keeps the module's own spelling.
  if (services.size() == 1 && !started.empty() && !SameText(services[0]->Name(), started))
    services[0]->SetName(started);
  // Built after the renaming, because the dispatcher and DispatchServiceMain find a module by the
  // name stored here.
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* service = dynamic_cast<TService*>(Components(i))) {
      std::string name = service->Name();
      // The name is captured by copy, since the local variable is gone when the entry is called.
      table.push_back({name, [this, name](const std::vector<std::string>& args) {
                         DispatchServiceMain(name, args);
                       }});
    }
  // Under systemd the main loop proves the process alive to the unit's watchdog.
  TWatchdogKeepAlive keepAlive(loop);
  uint32_t result = 0;
  std::thread dispatcher([&] {
    result = svc::StartServiceCtrlDispatcher(table);
    // Posted to the loop, so that Quit runs on the main thread and not on this one.
    loop.Post([&loop] { loop.Quit(); });
  });
  loop.Run();
  // The join comes before result is read, which makes the value the other thread wrote visible
  // here. It is also needed before loop and table go out of scope.
  dispatcher.join();
  if (result != win32::ERROR_SUCCESS) {
    // A dispatcher failure belongs to no single module, so it is logged under the executable's
    // name.
    auto source = RegisterEventSource("", ExtractFileName(ModuleFileName()));
    ReportEvent(source.get(), EVENTLOG_ERROR_TYPE, 0, 0, SysErrorMessage(result));
    FExitCode = 1;
  }
}

void TServiceApplication::Run() { DispatchMode(); }

namespace {
// Guards the two pointers, not the objects they point to.
std::mutex gAppMutex;
TApplication* gApplication = nullptr;
TServiceApplication* gServiceApplication = nullptr;
}  // namespace

TApplication& Application() {
  std::lock_guard<std::mutex> lock(gAppMutex);
  if (!gApplication) gApplication = new TApplication(nullptr);
  return *gApplication;
}

TServiceApplication& ServiceApplication() {
  std::lock_guard<std::mutex> lock(gAppMutex);
  if (!gServiceApplication) gServiceApplication = new TServiceApplication(nullptr);
  return *gServiceApplication;
}

// Takes ownership of app and destroys the previous object. The delete happens after the lock is
// released, since a destructor that calls Application or ServiceApplication would otherwise
// deadlock.
void SetServiceApplication(TServiceApplication* app) {
  TServiceApplication* old;
  {
    std::lock_guard<std::mutex> lock(gAppMutex);
    old = gServiceApplication;
    gServiceApplication = app;
  }
  delete old;
}

// Clears the pointers under the lock and tears the objects down outside it, for the same reason.
// Null pointers are fine, so it may run when neither object was ever made.
void DestroyApplications() {
  TApplication* app;
  TServiceApplication* svcApp;
  {
    std::lock_guard<std::mutex> lock(gAppMutex);
    app = gApplication;
    svcApp = gServiceApplication;
    gApplication = nullptr;
    gServiceApplication = nullptr;
  }
  // The update engine module first, then the service modules.
  if (app) app->DestroyComponents();
  if (svcApp) svcApp->DestroyComponents();
  FreeDoneProcComp();  // the application object's last component: the shutdown procedures
  // The two objects go last, after their components and the shutdown procedures.
  delete app;
  delete svcApp;
}

}  // namespace zenta
