// zentactl sc: start, control, query, show and delete services in the argument
// forms and output layout of the Windows sc command, plus "run" for systemd.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/core/StateDir.h"
#include "platform/core/Win32Error.h"
#include "platform/runtime/SystemdNotify.h"
#include "platform/store/EventLogStore.h"
#include "platform/svcctl/ServiceControl.h"
#include "tools/zentactl/Command.h"
#include "tools/zentactl/SettingsFolder.h"
#include "tools/zentactl/SystemdUnit.h"

namespace zentactl {

using namespace zenta;
using namespace zenta::svc;

namespace {

// A raw string, printed by RunScCommand for help requests. The exit codes listed at its end must
// stay in step with ExitCode, Start and Run.
const char* const Help = R"(Usage:
  zentactl sc [\\SERVER] COMMAND NAME [ARGUMENTS...]

Commands:
  query NAME          the service's state (queryex also shows PID and FLAGS)
  qc NAME             the service's configuration
  start [--wait[=SECONDS]] NAME [ARGS]
                      starts the service; ARGS go to its main after its name.
                      With --wait it returns only when the service is running
                      (exit 0) or has stopped (exit 1, with the texts of the
                      error entries it wrote on standard error); SECONDS
                      bounds the wait (default 30; 0 waits without a limit)
  stop NAME           sends stop; shows the state then (usually STOP_PENDING)
  pause NAME          sends pause
  continue NAME       sends continue
  interrogate NAME    asks the service to report its state again
  delete NAME         removes the service (a running one once it stops)
  run [--settings FOLDER] NAME [ARGS]
                      starts the service and stays in the foreground until it
                      stops; SIGTERM and SIGINT are sent on as stop. Meant for
                      a systemd unit: ExecStart=zentactl sc run NAME, with
                      KillMode=mixed so that systemd's SIGTERM reaches only
                      this process and the service stops cleanly. The service
                      writes to this process's standard output and error.
                      --settings applies the *.reg files of FOLDER first
                      (/etc/zenta/registry.d in the package), in name order
                      and all at once, keys of this service only; they win
                      over "reg add". A refused file: exit 78

Services are keys below HKLM\SYSTEM\CurrentControlSet\Services in the registry
of the state directory. A started service runs under a controller process
(zenta-sc-controller); its output goes to <state dir>/services/<name>.log.
Remote servers are never reachable.

Results go to standard output, failures ("[SC] ... FAILED code:" and the
system's text) to standard error.
Exit status: 0 done; 1 the service controller refused or failed the request
(the code is printed) or, for run and start --wait, the service stopped with
an error, stopped at once or died;
64 bad arguments; 69 server unreachable; 77 access denied; 78 settings refused
(run --settings); 70 other errors.
)";

// Turns a Win32 code into the exit status of the process. 1051 to 1083 is the block of service
// control errors, such as 1056 (already running) and 1060 (no such service); they and the four
// codes below give 1. The rest follows the mapping shared through ExitCodeForError.
int ExitCode(uint32_t code) {
  if (code >= 1051 && code <= 1083) return exitcode::Failure;
  if (code == win32::ERROR_FILE_NOT_FOUND || code == win32::ERROR_PATH_NOT_FOUND ||
      code == win32::ERROR_BAD_EXE_FORMAT || code == win32::ERROR_INVALID_NAME)
    return exitcode::Failure;
  return ExitCodeForError(code);
}

// Prints and returns in one step, so callers can write return Failed(...). Run also calls it for
// the message alone and drops the result.
int Failed(const std::string& function, uint32_t code) {
  std::cerr << "[SC] " << function << " FAILED " << code << ":\n\n"
            << SysErrorMessage(code) << "\n\n";
  return ExitCode(code);
}

const char* StateName(uint32_t state) {
  switch (state) {
    case SERVICE_STOPPED:
      return "STOPPED";
    case SERVICE_START_PENDING:
      return "START_PENDING";
    case SERVICE_STOP_PENDING:
      return "STOP_PENDING";
    case SERVICE_RUNNING:
      return "RUNNING";
    case SERVICE_CONTINUE_PENDING:
      return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING:
      return "PAUSE_PENDING";
    case SERVICE_PAUSED:
      return "PAUSED";
    // An unknown state gets no name; PrintStatus still shows its number.
    default:
      return "";
  }
}

// Lower case without a 0x, which callers add where the layout has one. Eight digits and the
// terminator fit into buf.
std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", v);
  return buf;
}

// "10  WIN32_OWN_PROCESS", "110  WIN32_OWN_PROCESS  (interactive)".
std::string TypeText(uint32_t type) {
  // Works on the type without its interactive bit: 0x110 is looked up as 0x10, while the number
  // shown in front stays 110.
  std::string text = Hex(type) + "  ";
  switch (type & ~SERVICE_INTERACTIVE_PROCESS) {
    case SERVICE_KERNEL_DRIVER:
      text += "KERNEL_DRIVER";
      break;
    case SERVICE_FILE_SYSTEM_DRIVER:
      text += "FILE_SYSTEM_DRIVER";
      break;
    case SERVICE_WIN32_OWN_PROCESS:
      text += "WIN32_OWN_PROCESS ";
      break;
    case SERVICE_WIN32_SHARE_PROCESS:
      text += "WIN32_SHARE_PROCESS ";
      break;
    default:
      break;
  }
  // The blank that ends the two WIN32 names makes the gap before "(interactive)" two wide. Without
  // that suffix the loop below strips it again, along with the blanks after the number of an
  // unknown type.
  if (type & SERVICE_INTERACTIVE_PROCESS) text += " (interactive)";
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Decimal first, then hexadecimal: 1066 gives "1066  (0x42a)".
std::string CodeText(uint32_t v) { return std::to_string(v) + "  (0x" + Hex(v) + ")"; }

// The labels and column widths follow the Windows sc command, so scripts that parse its output
// depend on them. With extended, the PID and FLAGS lines are added; FLAGS has no value.
void PrintStatus(const std::string& name, const TServiceStatus& s, bool extended) {
  bool stoppable = s.ControlsAccepted & SERVICE_ACCEPT_STOP;
  bool pausable = s.ControlsAccepted & SERVICE_ACCEPT_PAUSE_CONTINUE;
  bool shutdown = s.ControlsAccepted & SERVICE_ACCEPT_SHUTDOWN;
  std::cout << "\nSERVICE_NAME: " << name << "\n"
            << "        TYPE               : " << TypeText(s.ServiceType) << "\n"
            << "        STATE              : " << s.CurrentState << "  "
            << StateName(s.CurrentState) << "\n"
            << "                                (" << (stoppable ? "STOPPABLE" : "NOT_STOPPABLE")
            << ", " << (pausable ? "PAUSABLE" : "NOT_PAUSABLE") << ", "
            << (shutdown ? "ACCEPTS_SHUTDOWN" : "IGNORES_SHUTDOWN") << ")\n"
            << "        WIN32_EXIT_CODE    : " << CodeText(s.Win32ExitCode) << "\n"
            << "        SERVICE_EXIT_CODE  : " << CodeText(s.ServiceSpecificExitCode) << "\n"
            << "        CHECKPOINT         : 0x" << Hex(s.CheckPoint) << "\n"
            << "        WAIT_HINT          : 0x" << Hex(s.WaitHint) << "\n";
  if (extended)
    std::cout << "        PID                : " << s.ProcessId << "\n"
              << "        FLAGS              : \n";
  std::cout << "\n";
  // Run goes on to block in poll after printing. Into a pipe or file, buffered text would
  // otherwise appear long after the state it describes, or behind the service's own output on the
  // same stream.
  std::cout.flush();
}

// The table is indexed by the start type, so its order is fixed: 2 gives "2   AUTO_START". A value
// of 5 or more shows just its number.
std::string StartTypeText(uint32_t t) {
  static const char* const Names[] = {"BOOT_START", "SYSTEM_START", "AUTO_START", "DEMAND_START",
                                      "DISABLED"};
  return std::to_string(t) + "   " + (t < 5 ? Names[t] : "");
}

// Indexed by the value like the start types: 1 gives "1   NORMAL", and from 4 on the number stands
// alone.
std::string ErrorControlText(uint32_t e) {
  static const char* const Names[] = {"IGNORE", "NORMAL", "SEVERE", "CRITICAL"};
  return std::to_string(e) + "   " + (e < 4 ? Names[e] : "");
}

void PrintConfig(const std::string& name, const TServiceConfig& c) {
  std::cout << "[SC] QueryServiceConfig SUCCESS\n\n"
            << "SERVICE_NAME: " << name << "\n"
            << "        TYPE               : " << TypeText(c.ServiceType) << "\n"
            << "        START_TYPE         : " << StartTypeText(c.StartType) << "\n"
            << "        ERROR_CONTROL      : " << ErrorControlText(c.ErrorControl) << "\n"
            << "        BINARY_PATH_NAME   : " << c.BinaryPathName << "\n"
            << "        LOAD_ORDER_GROUP   : " << c.LoadOrderGroup << "\n"
            << "        TAG                : " << c.TagId << "\n"
            << "        DISPLAY_NAME       : " << c.DisplayName << "\n"
            << "        DEPENDENCIES       : " << (c.Dependencies.empty() ? "" : c.Dependencies[0])
            << "\n";
  // The first dependency shares the line with its label and the others follow below it. Starting
  // at 1 also covers an empty list, where the loop does not run.
  for (size_t i = 1; i < c.Dependencies.size(); ++i)
    std::cout << "                           : " << c.Dependencies[i] << "\n";
  std::cout << "        SERVICE_START_NAME : " << c.ServiceStartName << "\n";
}

// The parsed command line, as RunScCommand fills it for the functions below. ExportUnit builds its
// own with just the name.
struct TRequest {
  // As typed, with its leading backslashes; empty when no server was given.
  std::string Machine;
  std::string Command;
  std::string Name;
  // What follows the name: the arguments handed to the service by start and run, and empty for the
  // other commands.
  TArgs Rest;
  bool Wait = false;  // start --wait
  // 0 means no limit; RunScCommand admits up to 86400.
  int WaitSeconds = 30;
  std::string Settings;  // run --settings: a folder of .reg files applied first
};

// Opens the database and the service; prints the failure and returns its exit code.
int Open(const TRequest& r, uint32_t access, TScHandlePtr& service,
         const char* openFunction = "OpenService") {
  // The manager handle ends with this function while the service handle lives on in the caller, so
  // the latter must not depend on the former. Callers pass just the access they need and name the
  // function to show in the failure text. Ok is 0, which lets them write if (int rc = Open(...))
  // return rc.
  TScHandlePtr manager;
  if (uint32_t rc = OpenSCManager(r.Machine, SC_MANAGER_CONNECT, manager))
    return Failed("OpenSCManager", rc);
  if (uint32_t rc = OpenService(*manager, r.Name, access, service)) return Failed(openFunction, rc);
  return exitcode::Ok;
}

int Query(const TRequest& r, bool extended) {
  TScHandlePtr service;
  // The longer name goes into the failure message in place of plain OpenService.
  if (int rc = Open(r, SERVICE_QUERY_STATUS, service, "EnumQueryServicesStatus:OpenService"))
    return rc;
  TServiceStatus s;
  if (uint32_t rc = QueryServiceStatus(*service, s)) return Failed("QueryServiceStatus", rc);
  PrintStatus(r.Name, s, extended);
  return exitcode::Ok;
}

int QueryConfig(const TRequest& r) {
  TScHandlePtr service;
  if (int rc = Open(r, SERVICE_QUERY_CONFIG, service)) return rc;
  TServiceConfig c;
  if (uint32_t rc = QueryServiceConfig(*service, c)) return Failed("QueryServiceConfig", rc);
  // Under systemd the unit decides the start and the account: show those.
  TUnitFacts unit;
  // The stored configuration is changed only in the local copy c that gets printed. An enabled
  // unit shows as AUTO_START, a disabled one as DEMAND_START, and what remains, a masked one, as
  // DISABLED.
  if (FindUnitOf(r.Name, unit)) {
    c.StartType = unit.State == TUnitFacts::Enabled    ? SERVICE_AUTO_START
                  : unit.State == TUnitFacts::Disabled ? SERVICE_DEMAND_START
                                                       : SERVICE_DISABLED;
    // systemd runs a system unit without User= as root.
    c.ServiceStartName = unit.User.empty() ? "root" : unit.User;
  }
  PrintConfig(r.Name, c);
  // An extra line after the Windows layout; it tells the reader that two of the fields above do
  // not come from the registry.
  if (!unit.UnitName.empty())
    std::cout << "        SYSTEMD_UNIT       : " << ShowControls(unit.UnitName) << "  ("
              << (unit.State == TUnitFacts::Enabled    ? "enabled"
                  : unit.State == TUnitFacts::Disabled ? "disabled"
                                                       : "masked")
              << "; START_TYPE and SERVICE_START_NAME are the unit's)\n";
  return exitcode::Ok;
}

// Follows the service until it runs or stops, or the time is up (seconds 0:
// no limit). Ends with the last status seen in s; false on time-out.
bool WaitRunningOrStopped(TScHandle& service, int seconds, TServiceStatus& s) {
  using TClock = std::chrono::steady_clock;
  // A steady clock, so that setting the system time neither shortens nor lengthens the wait.
  const auto deadline = TClock::now() + std::chrono::seconds(seconds);
  auto settled = [](const TServiceStatus& st) {
    return st.CurrentState == SERVICE_RUNNING || st.CurrentState == SERVICE_STOPPED;
  };
  // A service that has already settled needs no watch.
  if (QueryServiceStatus(service, s) == 0 && settled(s)) return true;
  std::unique_ptr<TStatusWatch> watch;
  if (WatchServiceStatus(service, watch) == 0) {
    for (;;) {
      // -1 waits without a limit, for seconds 0. Otherwise the time left is worked out anew in
      // each round, so a service that keeps reporting START_PENDING cannot stretch the wait. The
      // largest wait, 86400 s, is 86,400,000 ms and fits an int.
      int timeoutMs = -1;
      if (seconds > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
        if (left.count() <= 0) return false;
        timeoutMs = static_cast<int>(left.count());
      }
      bool timedOut = false;
      // A false from Next has two meanings, told apart by timedOut: the time is up, or no more
      // reports will come.
      if (!watch->Next(s, timeoutMs, &timedOut)) {
        if (timedOut) return false;
        break;  // the controller ended: the service has stopped
      }
      if (settled(s)) return true;
    }
  }
  // No controller (any more): what it recorded last.
  QueryServiceStatus(service, s);
  // A last recorded state that is still pending gives false here too, so a caller cannot take
  // false as proof that the full time went by.
  return settled(s);
}

// ERROR_SERVICE_SPECIFIC_ERROR (1066) says that the service's own code is in the second field;
// with 3 there the text begins "the service stopped with code 1066 (3)". StatusText replaces the
// first letter, so both branches must begin with "the".
std::string StopText(const TServiceStatus& s) {
  if (s.Win32ExitCode == 0) return "the service stopped";
  std::string text = "the service stopped with code " + std::to_string(s.Win32ExitCode);
  if (s.Win32ExitCode == win32::ERROR_SERVICE_SPECIFIC_ERROR)
    text += " (" + std::to_string(s.ServiceSpecificExitCode) + ")";
  return text + ": " + SysErrorMessage(s.Win32ExitCode);
}

// Says on standard error why the service stopped, with the error entries it
// wrote since the start. The start goes by the time, taken before it: the
// event log is opened only when there is something to report, never on the
// way to a running service.
void ReportStopped(const char* function, const std::string& name, const TServiceStatus& s,
                   TEventTime since) {
  TEventLogFilter f;
  // Entries are matched by source, so a service has to log under its own service name for its
  // errors to show up here.
  f.Source = name;
  f.Types = {EVENTLOG_ERROR_TYPE};
  f.Since = since;
  std::vector<TEventLogRecord> events;
  EventLogStore()->Read(f, events);
  std::cerr << "[SC] " << function << ": " << StopText(s) << "\n";
  // Without matching entries the line above is the whole report.
  for (const auto& e : events) std::cerr << e.Message << "\n";
}

int Start(const TRequest& r) {
  TScHandlePtr service;
  // The status right is needed besides the start right, because the state is printed after the
  // start even without --wait.
  if (int rc = Open(r, SERVICE_START | SERVICE_QUERY_STATUS, service)) return rc;
  const TEventTime startedAt = std::chrono::system_clock::now();
  if (uint32_t rc = StartService(*service, r.Rest)) return Failed("StartService", rc);
  TServiceStatus s;
  // Without --wait the exit status says just that the start was accepted; the service may still
  // fail afterwards.
  if (!r.Wait) {
    if (uint32_t rc = QueryServiceStatus(*service, s)) return Failed("QueryServiceStatus", rc);
    PrintStatus(r.Name, s, true);
    return exitcode::Ok;
  }
  // Running out of time does not stop the service. Its last state is printed, and it may still
  // reach RUNNING later.
  if (!WaitRunningOrStopped(*service, r.WaitSeconds, s)) {
    PrintStatus(r.Name, s, true);
    std::cerr << "[SC] StartService: the service did not reach RUNNING within " << r.WaitSeconds
              << " s\n";
    return exitcode::Failure;
  }
  PrintStatus(r.Name, s, true);
  // What remains is STOPPED, a failure here even with exit code 0: the caller asked for a running
  // service. Run judges differently and takes a clean stop as success.
  if (s.CurrentState == SERVICE_RUNNING) return exitcode::Ok;
  ReportStopped("StartService", r.Name, s, startedAt);
  return exitcode::Failure;
}

// Serves stop, pause, continue and interrogate. It prints the status that ControlService filled in
// and does not wait, so a stop can end with the service still in STOP_PENDING.
int Control(const TRequest& r, uint32_t control, uint32_t access) {
  TScHandlePtr service;
  if (int rc = Open(r, access, service)) return rc;
  TServiceStatus s;
  if (uint32_t rc = ControlService(*service, control, s)) return Failed("ControlService", rc);
  PrintStatus(r.Name, s, false);
  return exitcode::Ok;
}

int Delete(const TRequest& r) {
  TScHandlePtr service;
  if (int rc = Open(r, SERVICE_DELETE, service)) return rc;
  if (uint32_t rc = DeleteService(*service)) return Failed("DeleteService", rc);
  std::cout << "[SC] DeleteService SUCCESS\n";
  return exitcode::Ok;
}

// Tells systemd what the service's reports say: READY=1 with the first
// RUNNING (the service opens its port before it reports running),
// STOPPING=1 once a stop begins, STATUS= with every state.
class TSystemdReporter {
 public:
  // Collects what changed into one message of NAME=value lines, the format of systemd's notify
  // protocol. The first RUNNING after "Starting" sends "STATUS=Running" and "READY=1" together.
  void Report(const TServiceStatus& s) {
    std::string status = StatusText(s), message;
    if (status != FStatus) message = "STATUS=" + status;
    // Sent once: a service that returns to RUNNING after a pause changes just its status text.
    if (s.CurrentState == SERVICE_RUNNING && !FReady) {
      FReady = true;
      message += "\nREADY=1";
    }
    // STOPPED counts as well, for a service that ends without having reported STOP_PENDING.
    if ((s.CurrentState == SERVICE_STOP_PENDING || s.CurrentState == SERVICE_STOPPED) &&
        !FStopping) {
      FStopping = true;
      message += "\nSTOPPING=1";
    }
    FStatus = status;
    // Repeated reports of one state, such as START_PENDING with a new checkpoint, send nothing.
    if (message.empty()) return;
    // With an unchanged status text the message starts with the line break meant to separate it
    // from STATUS=.
    if (message[0] == '\n') message.erase(0, 1);
    SystemdNotify(message);
  }
  // For a stop signal, which may arrive before the service can accept the stop. It sets the same
  // flag and text that a STOP_PENDING report would, so that report then adds nothing.
  void Stopping() {
    if (FStopping) return;
    SystemdNotify("STOPPING=1\nSTATUS=Stopping");
    FStopping = true;
    FStatus = "Stopping";
  }

 private:
  static std::string StatusText(const TServiceStatus& s) {
    switch (s.CurrentState) {
      case SERVICE_START_PENDING:
        return "Starting";
      case SERVICE_RUNNING:
        return "Running";
      case SERVICE_STOP_PENDING:
        return "Stopping";
      case SERVICE_PAUSE_PENDING:
        return "Pausing";
      case SERVICE_PAUSED:
        return "Paused";
      case SERVICE_CONTINUE_PENDING:
        return "Continuing";
      case SERVICE_STOPPED: {
        // StopText is written to follow a function name on the same line; as a status of its own
        // it starts with a capital.
        std::string text = StopText(s);
        text[0] = 'T';
        return text;
      }
      default:
        return "State " + std::to_string(s.CurrentState);
    }
  }
  bool FReady = false, FStopping = false;
  // Empty at first, and StatusText does not return an empty text, so the first report is sent in
  // any case.
  std::string FStatus;  // the last STATUS= sent
};

// States in which Run sends a stop that is waiting. START_PENDING is left out: a signal during the
// start is kept until a later report shows one of these. STOP_PENDING and STOPPED need no stop.
bool Stoppable(uint32_t state) {
  return state == SERVICE_RUNNING || state == SERVICE_PAUSED || state == SERVICE_PAUSE_PENDING ||
         state == SERVICE_CONTINUE_PENDING;
}

// A state folder that this account cannot use fails the run at once with a
// clear text (a unit would only restart into the same failure).
int CheckStateFolder() {
  std::string problem, dir;
  try {
    dir = StateDirectory();
    // Creating files in a folder takes both the write and the search permission.
    if (::access(dir.c_str(), W_OK | X_OK) != 0)
      problem = "The state folder " + dir +
                " is not writable for this account: " + std::strerror(errno) + ".";
  } catch (const std::exception& e) {
    // StateDirectory can fail by exception; its text is reported in the same way as a folder
    // without access.
    problem = e.what();
  }
  if (problem.empty()) return exitcode::Ok;
  std::cerr << "zentactl sc run: " << problem << "\n";
  // The notification lets systemctl status show the reason as well.
  SystemdNotify("STATUS=" + problem);
  return exitcode::NoPerm;
}

// Starts the service and follows it until it stops; a stop signal becomes a
// stop control as soon as the service can take one.
int Run(const TRequest& r) {
  HandOnWatchdog();
  // The folder check and the settings come before the start, so a failure in either ends the run
  // with no service started.
  if (int rc = CheckStateFolder()) return rc;
  if (!r.Settings.empty()) {
    std::string error;
    // The service may read its parameters as soon as it starts, so the settings have to be in the
    // registry by then.
    if (!ApplySettingsFolder(r.Settings, r.Name, error)) {
      std::cerr << "zentactl sc run: " << ShowControls(error) << "\n";
      SystemdNotify("STATUS=Settings refused: " + ShowControls(error));
      return exitcode::Config;
    }
  }
  // The signals must be blocked before the start: a signalfd delivers only blocked ones, and an
  // unblocked SIGTERM would end this process at once and leave the service behind. One that
  // arrives during the start stays pending until the loop below reads it.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  ::sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
  int signals = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);

  // The detached controller stays below this process (and so below a systemd
  // unit's main process) and is reaped here.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  TScHandlePtr service;
  // One handle serves for the start, for following the state and for the stop, hence the three
  // rights.
  if (int rc = Open(r, SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS, service)) return rc;
  TStartOptions options;
  // The service then writes to this process's output, which under a unit is what systemd collects.
  options.InheritOutput = true;
  const TEventTime startedAt = std::chrono::system_clock::now();
  if (uint32_t rc = StartService(*service, r.Rest, options)) {
    SystemdNotify("STATUS=The service could not be started: " + SysErrorMessage(rc));
    return Failed("StartService", rc);
  }
  TServiceStatus last;
  // last must hold a state before the loop, which tests it with Stoppable ahead of the first poll.
  QueryServiceStatus(*service, last);
  PrintStatus(r.Name, last, true);
  TSystemdReporter systemd;
  systemd.Report(last);

  std::unique_ptr<TStatusWatch> watch;
  // If there is nothing to watch, the loop is skipped and the recorded status further down decides
  // the result.
  bool following = WatchServiceStatus(*service, watch) == win32::ERROR_SUCCESS;
  bool stopWanted = false, stopSent = false;
  while (following) {
    // Tested at the top of each round, after both signals and reports. A SIGTERM during
    // START_PENDING just sets stopWanted; the report of RUNNING wakes poll, and the next round
    // sends the stop.
    if (stopWanted && !stopSent && Stoppable(last.CurrentState)) {
      TServiceStatus s;
      uint32_t rc = ControlService(*service, SERVICE_CONTROL_STOP, s);
      // 1061: the service is between states; the next report tries again.
      stopSent = rc != win32::ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
      // Another error is printed once and not retried, since stopSent is then true. The loop goes
      // on, because the service is still there to be followed.
      if (rc != win32::ERROR_SUCCESS && stopSent) Failed("ControlService", rc);
    }
    pollfd fds[2] = {{watch->Fd(), POLLIN, 0}, {signals, POLLIN, 0}};
    // Sleeps without a limit until a report or a signal arrives. An interrupted poll just starts
    // the round again.
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) {
      signalfd_siginfo info;
      if (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        // A second signal changes nothing: the flag is already set and Stopping returns early.
        stopWanted = true;
        systemd.Stopping();
      }
    }
    // poll has said that there is something to read, so Next need not wait. Its false ends the
    // loop, and last is then read afresh below.
    if (fds[0].revents && (following = watch->Next(last, 0))) systemd.Report(last);
  }
  // The wait that follows lasts at most 200 x 10 ms = 2 s. It ends sooner once waitpid returns -1,
  // which means no child is left; a child still running gives 0.
  watch.reset();
  // The controller closes the watch as its last act; reap it.
  for (int i = 0; i < 200 && ::waitpid(-1, nullptr, WNOHANG) >= 0; ++i) ::usleep(10'000);
  // Read again after the loop, since the closing of the watch carries no status; the exit codes
  // tested below come from this record.
  QueryServiceStatus(*service, last);
  PrintStatus(r.Name, last, false);
  // Sends the stop text as the final status, and STOPPING=1 if neither a report nor a signal has
  // done so.
  systemd.Report(last);
  if (last.Win32ExitCode == 0 && last.ServiceSpecificExitCode == 0) return exitcode::Ok;
  ReportStopped("sc run", r.Name, last, startedAt);
  return exitcode::Failure;
}

// The unit for an installed service; the options come before the name.
int ExportUnit(const TArgs& args) {
  TUnitOptions unit;
  size_t i = 0;
  // Options come in pairs of name and value, and the last argument is left for the service name.
  // With --user svc NAME, i goes from 0 to 2, and i + 1 equals the count of 3.
  for (; i + 1 < args.size() && args[i].rfind("--", 0) == 0; i += 2) {
    if (args[i] == "--zentactl")
      unit.Zentactl = args[i + 1];
    else if (args[i] == "--user")
      unit.Account = args[i + 1];
    else
      return UsageError("sc", "export-unit: unknown option \"" + args[i] + "\"");
  }
  if (i + 1 != args.size()) return UsageError("sc", "export-unit needs one service name");
  // None of these characters fits a plain account name; a % would also start a specifier in a unit
  // file.
  if (unit.Account.empty() || unit.Account.find_first_of(" \t/\\:%") != std::string::npos)
    return UsageError("sc", "export-unit: \"" + unit.Account + "\" is no account name");
  if (unit.Zentactl.empty()) {
    char self[4096];
    // Without --zentactl the unit starts the program that is running now. readlink adds no
    // terminator, so the length is passed to assign.
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return UsageError("sc", "export-unit: give --zentactl PATH");
    unit.Zentactl.assign(self, static_cast<size_t>(n));
  }
  // The text cannot be empty here, as the block above filled it or returned, so the first
  // character exists.
  if (unit.Zentactl[0] != '/')
    return UsageError("sc", "export-unit: --zentactl needs an absolute path");
  // The machine stays empty: a unit is written for a service of this computer.
  TRequest r;
  r.Name = args[i];
  TScHandlePtr service;
  if (int rc = Open(r, SERVICE_QUERY_CONFIG, service)) return rc;
  TServiceConfig c;
  if (uint32_t rc = QueryServiceConfig(*service, c)) return Failed("QueryServiceConfig", rc);
  unit.ServiceName = r.Name;
  unit.DisplayName = c.DisplayName;
  // Standard output gets nothing but the unit text, so it can be redirected straight into a file.
  std::cout << SystemdUnitText(unit);
  return std::cout.flush() ? exitcode::Ok : exitcode::CantCreate;
}

}  // namespace

// Reads the arguments from left to right with i: server, command, options, name, rest. Options
// must come before the name, since everything after it belongs to the service: start --wait=60 Foo
// --wait waits 60 s and passes "--wait" on to Foo.
int RunScCommand(const TArgs& args) {
  TRequest r;
  size_t i = 0;
  if (i < args.size() && args[i].rfind("\\\\", 0) == 0) r.Machine = args[i++];
  if (i >= args.size()) return UsageError("sc", "a command is needed");
  r.Command = args[i++];
  if (r.Command == "--help" || r.Command == "-h" || r.Command == "/?" || r.Command == "help") {
    std::cout << Help;
    return exitcode::Ok;
  }
  // Branches off before the name check, because ExportUnit has options and messages of its own.
  if (r.Command == "export-unit")
    return ExportUnit(TArgs(args.begin() + static_cast<std::ptrdiff_t>(i), args.end()));
  if (i >= args.size()) return UsageError("sc", "\"" + r.Command + "\" needs a service name");
  // Matches the beginning only, so a slip such as --waits ends in an error below and is not taken
  // for a service name.
  if (r.Command == "start" && i < args.size() && args[i].rfind("--wait", 0) == 0) {
    std::string opt = args[i++];
    r.Wait = true;
    if (opt != "--wait") {
      std::string seconds = opt.rfind("--wait=", 0) == 0 ? opt.substr(7) : std::string();
      char* end = nullptr;
      // An empty number becomes -1, and the test of v then ends before *end is read, as end is
      // still null. "60s" leaves end at the s and is refused.
      long v = seconds.empty() ? -1 : std::strtol(seconds.c_str(), &end, 10);
      if (v < 0 || v > 86400 || *end != '\0')
        return UsageError("sc", "\"" + opt + "\": --wait takes whole seconds (0 to 86400)");
      r.WaitSeconds = static_cast<int>(v);
    }
    // The option may have been the last argument, so the earlier check for a name no longer holds.
    if (i >= args.size()) return UsageError("sc", "\"start\" needs a service name");
  }
  if (r.Command == "run" && i < args.size() && args[i].rfind("--settings", 0) == 0) {
    std::string opt = args[i++];
    // Both --settings=FOLDER and --settings FOLDER are accepted. Other spellings, an empty folder
    // or a missing one leave Settings empty and end in the error below.
    if (opt.rfind("--settings=", 0) == 0)
      r.Settings = opt.substr(11);
    else if (opt == "--settings" && i < args.size())
      r.Settings = args[i++];
    if (r.Settings.empty())
      return UsageError("sc", "\"" + opt + "\": --settings takes a folder");
    if (i >= args.size()) return UsageError("sc", "\"run\" needs a service name");
  }
  r.Name = args[i++];
  r.Rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  bool takesArgs = r.Command == "start" || r.Command == "run";
  // Refused before a service is opened, so stop NAME with a stray word does not stop anything.
  if (!takesArgs && !r.Rest.empty())
    return UsageError("sc", "unexpected argument \"" + r.Rest[0] + "\"");

  const std::string& c = r.Command;
  if (c == "query") return Query(r, false);
  if (c == "queryex") return Query(r, true);
  if (c == "qc") return QueryConfig(r);
  if (c == "start") return Start(r);
  // Each control goes with the access right that it requires; pause and continue share one.
  if (c == "stop") return Control(r, SERVICE_CONTROL_STOP, SERVICE_STOP);
  if (c == "pause") return Control(r, SERVICE_CONTROL_PAUSE, SERVICE_PAUSE_CONTINUE);
  if (c == "continue") return Control(r, SERVICE_CONTROL_CONTINUE, SERVICE_PAUSE_CONTINUE);
  if (c == "interrogate") return Control(r, SERVICE_CONTROL_INTERROGATE, SERVICE_INTERROGATE);
  if (c == "delete") return Delete(r);
  if (c == "run") return Run(r);
  return UsageError("sc", "unknown command \"" + c + "\"");
}

}  // namespace zentactl
