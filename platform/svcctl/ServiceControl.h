// The service control layer: the service database and the controller on the
// one side (install, configure, start, control, query, delete), the service
// process's dispatcher and status reports on the other, in the shape of the
// Windows service control functions. Every function returns a Win32 error
// code (win32::ERROR_SUCCESS on success) and never throws.
//
// The service database is the registry, as on Windows:
// HKLM\SYSTEM\CurrentControlSet\Services\<name> with ImagePath, DisplayName,
// Description, ObjectName, Start, Type, ErrorControl, DependOnService (and
// Group, Tag); "Parameters" sits under the same key.
//
// A started service runs as a child of a small controller process that owns
// its control channel (a Unix socket in the state directory, named in the
// child's environment as ZENTA_SERVICE_CHANNEL). The service process's
// dispatcher connects to it; without a channel the dispatcher fails with
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT (1063). Status reports travel over
// the channel and are kept where QueryServiceStatus reads them.
//
// Runtime files of a service live in <state dir>/services/ under the service
// name in lower case: <name>.status (the last status, read by
// QueryServiceStatus), <name>.lock (held by the controller while it runs),
// <name>.sock (the channel) and <name>.log (the service's standard output and
// error unless the starter keeps them). The controller is the executable
// zenta-sc-controller (see Controller.h for how it is found and what it does).
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zenta::svc {

// Service types.
constexpr uint32_t SERVICE_KERNEL_DRIVER = 0x1;
constexpr uint32_t SERVICE_FILE_SYSTEM_DRIVER = 0x2;
constexpr uint32_t SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr uint32_t SERVICE_WIN32_SHARE_PROCESS = 0x20;
constexpr uint32_t SERVICE_INTERACTIVE_PROCESS = 0x100;
// Start types and error control.
constexpr uint32_t SERVICE_BOOT_START = 0, SERVICE_SYSTEM_START = 1, SERVICE_AUTO_START = 2,
                   SERVICE_DEMAND_START = 3, SERVICE_DISABLED = 4;
constexpr uint32_t SERVICE_ERROR_IGNORE = 0, SERVICE_ERROR_NORMAL = 1, SERVICE_ERROR_SEVERE = 2,
                   SERVICE_ERROR_CRITICAL = 3;
// States.
constexpr uint32_t SERVICE_STOPPED = 1, SERVICE_START_PENDING = 2, SERVICE_STOP_PENDING = 3,
                   SERVICE_RUNNING = 4, SERVICE_CONTINUE_PENDING = 5, SERVICE_PAUSE_PENDING = 6,
                   SERVICE_PAUSED = 7;
// Controls.
constexpr uint32_t SERVICE_CONTROL_STOP = 1, SERVICE_CONTROL_PAUSE = 2,
                   SERVICE_CONTROL_CONTINUE = 3, SERVICE_CONTROL_INTERROGATE = 4,
                   SERVICE_CONTROL_SHUTDOWN = 5;
constexpr uint32_t SERVICE_CONTROL_PARAMCHANGE = 6, SERVICE_CONTROL_NETBINDADD = 7,
                   SERVICE_CONTROL_NETBINDDISABLE = 10;
// Codes 128..255 are the service's own controls.
constexpr uint32_t SERVICE_CONTROL_USER_FIRST = 128, SERVICE_CONTROL_USER_LAST = 255;
// Accepted controls.
constexpr uint32_t SERVICE_ACCEPT_STOP = 0x1, SERVICE_ACCEPT_PAUSE_CONTINUE = 0x2,
                   SERVICE_ACCEPT_SHUTDOWN = 0x4;
constexpr uint32_t SERVICE_ACCEPT_PARAMCHANGE = 0x8, SERVICE_ACCEPT_NETBINDCHANGE = 0x10;
// The exit code a service shows until it was first started.
constexpr uint32_t ERROR_SERVICE_NEVER_STARTED = 1077;
// Access rights.
constexpr uint32_t SC_MANAGER_ALL_ACCESS = 0xF003F;
constexpr uint32_t SC_MANAGER_CONNECT = 0x1, SC_MANAGER_CREATE_SERVICE = 0x2;
constexpr uint32_t SERVICE_ALL_ACCESS = 0xF01FF;
constexpr uint32_t SERVICE_QUERY_CONFIG = 0x1, SERVICE_CHANGE_CONFIG = 0x2,
                   SERVICE_QUERY_STATUS = 0x4, SERVICE_START = 0x10, SERVICE_STOP = 0x20,
                   SERVICE_PAUSE_CONTINUE = 0x40, SERVICE_INTERROGATE = 0x80,
                   SERVICE_USER_DEFINED_CONTROL = 0x100, SERVICE_DELETE = 0x10000;

struct TServiceStatus {
  uint32_t ServiceType = SERVICE_WIN32_OWN_PROCESS;
  uint32_t CurrentState = SERVICE_STOPPED;
  uint32_t ControlsAccepted = 0;
  uint32_t Win32ExitCode = 0;
  uint32_t ServiceSpecificExitCode = 0;
  uint32_t CheckPoint = 0;
  uint32_t WaitHint = 0;
  uint32_t ProcessId = 0;  // of the service process while it runs
};

struct TServiceConfig {
  uint32_t ServiceType = SERVICE_WIN32_OWN_PROCESS;
  uint32_t StartType = SERVICE_DEMAND_START;
  uint32_t ErrorControl = SERVICE_ERROR_NORMAL;
  std::string BinaryPathName;  // the command line, as Windows keeps it
  std::string LoadOrderGroup;
  uint32_t TagId = 0;
  std::vector<std::string> Dependencies;  // a group name starts with '+'
  std::string ServiceStartName;           // account; "" = LocalSystem
  std::string DisplayName;
};

// An open handle to the service database or to one service. The type is
// private to the implementation; the deleter (CloseServiceHandle) is defined
// there too, so callers can hold handles without seeing the type.
class TScHandle;
struct TScHandleDeleter {
  void operator()(TScHandle* handle) const;
};
using TScHandlePtr = std::unique_ptr<TScHandle, TScHandleDeleter>;

// machine: "" or the local host's name; any other machine gives
// ERROR_BAD_NETPATH (53).
uint32_t OpenSCManager(std::string_view machine, uint32_t access, TScHandlePtr& manager);
// ERROR_SERVICE_EXISTS (1073) when the name is taken (1072 while a service of
// that name waits for its deletion); ERROR_INVALID_NAME for an empty name or
// one with '/' or '\'. An empty ServiceStartName is stored as "LocalSystem".
// password is accepted and never stored: the controller switches to the
// account without one.
// tagId (in/out): when given and *tagId > 0 a tag is assigned and returned.
uint32_t CreateService(TScHandle& manager, std::string_view name, const TServiceConfig& config,
                       std::string_view password, uint32_t access, TScHandlePtr& service,
                       uint32_t* tagId = nullptr);
// ERROR_SERVICE_DOES_NOT_EXIST (1060).
uint32_t OpenService(TScHandle& manager, std::string_view name, uint32_t access,
                     TScHandlePtr& service);
// Removes the service's key with everything below it. A running service is
// only marked (DeleteFlag) and goes when it stops; deleting a marked service
// again gives ERROR_SERVICE_MARKED_FOR_DELETE (1072).
uint32_t DeleteService(TScHandle& service);
uint32_t SetServiceDescription(TScHandle& service,
                               std::string_view description);  // SERVICE_CONFIG_DESCRIPTION
uint32_t QueryServiceConfig(TScHandle& service, TServiceConfig& config,
                            std::string* description = nullptr);
// A service that never ran shows SERVICE_STOPPED with ERROR_SERVICE_NEVER_STARTED;
// one whose controller died shows SERVICE_STOPPED with ERROR_PROCESS_ABORTED.
uint32_t QueryServiceStatus(TScHandle& service, TServiceStatus& status);
// Starts the service's command line under its account through a controller
// process and returns once the service reported its first status (or failed).
// The service's ServiceMain gets the service name followed by args.
// ERROR_SERVICE_ALREADY_RUNNING (1056), ERROR_SERVICE_DISABLED (1058),
// ERROR_FILE_NOT_FOUND (2) for a missing program, ERROR_PROCESS_ABORTED
// (1067) when it ended before reporting, ERROR_SERVICE_REQUEST_TIMEOUT (1053)
// when it did not report within 30 s (the process is then killed).
uint32_t StartService(TScHandle& service, const std::vector<std::string>& args = {});
struct TStartOptions {
  // The service writes to the caller's standard output and error instead of
  // <name>.log (what a foreground run under systemd wants).
  bool InheritOutput = false;
};
uint32_t StartService(TScHandle& service, const std::vector<std::string>& args,
                      const TStartOptions& options);
// Sends a control and returns once the service's handler ran; for stop, pause
// and continue it also waits (up to 5 s) for the service to report the
// pending or final state, so that the caller sees it. status receives the
// first status the service reported after the control was sent (the pending
// state) or, without one, the current status; it is also set on
// ERROR_SERVICE_NOT_ACTIVE (1062, stopped service),
// ERROR_SERVICE_CANNOT_ACCEPT_CTRL (1061, start- or stop-pending) and
// ERROR_INVALID_SERVICE_CONTROL (1052, not in ControlsAccepted).
// ERROR_INVALID_PARAMETER for shutdown and codes that are no control;
// ERROR_SERVICE_REQUEST_TIMEOUT (1053) when the handler did not return in 30 s.
uint32_t ControlService(TScHandle& service, uint32_t control, TServiceStatus& status);

// Follows the status of a running service: every report, starting with the
// current one, until the controller ends (after the final SERVICE_STOPPED).
// Not thread-safe; one reader.
class TStatusWatch {
 public:
  explicit TStatusWatch(int fd) : FFd(fd) {}
  ~TStatusWatch();
  TStatusWatch(const TStatusWatch&) = delete;
  TStatusWatch& operator=(const TStatusWatch&) = delete;
  // Becomes readable when a report arrived or the controller ended.
  int Fd() const { return FFd; }
  // Waits for the next report (timeoutMs < 0: no limit). True with status set;
  // false on timeout (timedOut set) or when the controller ended.
  bool Next(TServiceStatus& status, int timeoutMs, bool* timedOut = nullptr);

 private:
  int FFd;
};
// ERROR_SERVICE_NOT_ACTIVE (1062) when no controller runs for the service.
uint32_t WatchServiceStatus(TScHandle& service, std::unique_ptr<TStatusWatch>& watch);

// ---- the service process's side

using TServiceMain = std::function<void(const std::vector<std::string>& args)>;
struct TServiceTableEntry {
  std::string Name;
  TServiceMain Main;  // runs on a thread of the dispatcher's making
};
// Connects to the controller and serves the table until every service of it
// reported SERVICE_STOPPED; returns ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
// (1063) at once when the process was not started by a controller.
// One service runs per process: the entry whose name matches the started
// service (ignoring letter case; an own-process service with no match runs
// the first entry, as Windows ignores the name then). Its Main runs on a new
// thread with the service name followed by the start arguments; control
// handlers run on the calling thread, one at a time. The call returns 0 once
// the service reported SERVICE_STOPPED and its Main returned. When the
// channel breaks (the controller was killed) the handler gets
// SERVICE_CONTROL_STOP once, at once or as soon as it is registered; reports
// are then dropped. A second call while one serves gives
// ERROR_SERVICE_ALREADY_RUNNING (1056).
uint32_t StartServiceCtrlDispatcher(const std::vector<TServiceTableEntry>& table);
// The name of the service the controller started this process for (from
// ZENTA_SERVICE_NAME, which the controller sets beside the channel); "" when
// the process was not started by a controller.
std::string StartedServiceName();

class TServiceStatusHandle;
using TServiceStatusHandlePtr = std::shared_ptr<TServiceStatusHandle>;
// The handler runs on the dispatcher's thread, one control at a time.
// ERROR_SERVICE_DOES_NOT_EXIST (1060) for a name that is not in the table of
// the running dispatcher (or when none runs).
using TControlHandler = std::function<void(uint32_t control)>;
uint32_t RegisterServiceCtrlHandler(std::string_view name, TControlHandler handler,
                                    TServiceStatusHandlePtr& handle);
// ERROR_INVALID_HANDLE for an empty handle or one whose dispatcher returned;
// ERROR_INVALID_PARAMETER for a state outside 1..7. ProcessId is ignored.
uint32_t SetServiceStatus(const TServiceStatusHandlePtr& handle, const TServiceStatus& status);

}  // namespace zenta::svc
