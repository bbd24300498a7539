/*
 * Runs one service from start to end: takes its locks, reads its configuration, starts its program
 * and then relays between that process and the clients until the process has ended. Run calls
 * TakeLock, Prepare, Spawn, Loop and Finish in this order, and each step relies on what the one
 * before has set up. Status reports come in through HandleDispatcher to OnStatus, which updates
 * FStatus, records it and sends it to the watchers. Controls go the other way, from HandleClient
 * through FQueue to the service, one in flight at a time. The handlers run on one thread, so the
 * state they share has no lock.
 */
#include "platform/svcctl/Controller.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "platform/core/Exceptions.h"
#include "platform/core/SafeFiles.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Win32Error.h"
#include "platform/store/EventLogStore.h"
#include "platform/store/EventSource.h"
#include "platform/svcctl/Channel.h"
#include "platform/svcctl/ImagePath.h"
#include "platform/svcctl/ServiceAccount.h"
#include "platform/svcctl/ServiceDatabase.h"
#include "platform/svcctl/ServiceFiles.h"

extern char** environ;

namespace zenta::svc {

namespace {

using TClock = std::chrono::steady_clock;
using TTime = TClock::time_point;

using std::chrono::milliseconds;

// Spent in full only on a controller whose service has already stopped; TakeLock refuses at once
// when the holder is still active.
constexpr auto LockWait = std::chrono::seconds(30);
// A service process whose controller was killed ends by its parent-death
// signal; its instance lock goes a moment later.
constexpr auto InstanceWait = std::chrono::seconds(2);
// In milliseconds; it stands in the recorded status from Prepare until the service's first report
// replaces it.
constexpr uint32_t StartWaitHint = 2000;
// A client or a service that does not read must not stall the controller.
constexpr timeval SendTimeout = {2, 0};
// Connections beyond this are closed at once: the poll set and the memory
// stay bounded whatever connects.
constexpr size_t MaxClients = 256;

// The waits of the controller; $ZENTA_SC_TIMEOUTS
// ("start=MS,control=MS,report=MS,exit=MS", any subset) shortens them for
// tests. Values outside 10 ms to 1 h are ignored.
struct TTimeouts {
  milliseconds Start{30'000};      // for the first status report
  milliseconds Control{30'000};    // for the handler's acknowledgement
  milliseconds Report{5'000};      // for the report that follows a state change
  milliseconds ExitGrace{30'000};  // for the process to end after SERVICE_STOPPED
};

// Starts from the defaults and replaces one value per valid item. "start=500,control=5" gives
// Start 500 ms and leaves Control at 30 s, because 5 is below the minimum. Unknown names have no
// effect, and of two items with the same name the last one counts.
TTimeouts ReadTimeouts() {
  TTimeouts t;
  const char* text = std::getenv("ZENTA_SC_TIMEOUTS");
  if (!text) return t;
  for (const std::string& item : SplitString(text, ',')) {
    size_t eq = item.find('=');
    uint32_t ms = 0;
    if (eq == std::string::npos || !ParseUInt32(item.substr(eq + 1), ms) || ms < 10 ||
        ms > 3'600'000)
      continue;
    std::string name = item.substr(0, eq);
    if (name == "start") t.Start = milliseconds(ms);
    if (name == "control") t.Control = milliseconds(ms);
    if (name == "report") t.Report = milliseconds(ms);
    if (name == "exit") t.ExitGrace = milliseconds(ms);
  }
  return t;
}

// %g drops trailing zeros: 30000 ms gives "30 s", 1500 ms gives "1.5 s".
std::string Seconds(milliseconds d) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(d.count()) / 1000);
  return text;
}

// The supplementary groups of an account, looked up before the fork: the
// child of a process that may have other threads can call only
// async-signal-safe functions, and the group database is none of them.
std::vector<gid_t> GroupsOf(const TAccountIds& account) {
  std::vector<gid_t> groups(32);
  for (int attempt = 0; attempt < 4; ++attempt) {
    // n goes in as the room in the buffer. When that is too small the call fails and leaves the
    // needed count in n, so the next attempt has room for it and one more. The attempts are
    // limited because the database can change between them; after the last, only the primary group
    // remains.
    int n = static_cast<int>(groups.size());
    if (::getgrouplist(account.Name.c_str(), account.Gid, groups.data(), &n) >= 0) {
      groups.resize(static_cast<size_t>(n));
      return groups;
    }
    groups.resize(static_cast<size_t>(std::max(n, 1)) + 1);
  }
  return {account.Gid};
}

// The slots of the poll set; the clients follow.
enum TSlot : size_t { SlotListen, SlotChild, SlotSignal, SlotDispatcher, FirstClientSlot };

// Returns 0 when the process is gone or its entry cannot be read, which ends the walk in
// IsDescendant.
pid_t ParentPid(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself hold spaces and parentheses, so the
  // fields are counted from the last one. In "42 (a) b) S 7" the scan starts after "b)" and reads
  // state S and parent 7.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  int ppid = 0;
  char state;
  if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) != 2) return 0;
  return ppid;
}

// The process itself counts as its own descendant. The walk ends at pid 1, at an unreadable parent
// (0) or after 64 steps, so it ends even if processes come and go meanwhile.
bool IsDescendant(pid_t pid, pid_t ancestor) {
  for (int depth = 0; depth < 64 && pid > 1; ++depth) {
    if (pid == ancestor) return true;
    pid = ParentPid(pid);
  }
  return false;
}

uint32_t ExecError(int err) {
  if (err == ENOEXEC) return win32::ERROR_BAD_EXE_FORMAT;
  return Win32ErrorFromErrno(err);
}

// Set by the first accepted request of a connection. After that only an Event connection may send
// more requests; anything further from a Control or Watch client closes it. The dispatcher's
// connection never gets a role, since it leaves the client list.
enum class TRole { Unknown, Control, Watch, Event };

// Pid and Uid come from the kernel when the connection is accepted, not from anything the client
// writes.
struct TClient {
  int Fd;
  pid_t Pid;
  uid_t Uid;
  TRole Role = TRole::Unknown;
};

struct TControl {
  int ClientFd;  // -1: the controller's own stop (on SIGTERM)
  uint32_t Code;
};

// The one control sent to the service and not yet replied to. Seq pairs it with its
// acknowledgement, and ReportsAtSend tells whether a status arrived after the send. Deadline first
// limits the wait for the acknowledgement; OnAck then moves it to limit the wait for the report.
struct TInflight {
  TControl Control;
  uint32_t Seq;
  uint64_t ReportsAtSend;
  bool Acked = false;
  TTime Deadline;
  // The first status reported after the control was sent: the pending state
  // the caller is meant to see, even when the final one followed at once.
  std::optional<TServiceStatus> FirstReport;
};

// One object does one run of one service. There is no destructor: the locks and other descriptors
// still open at the end go with the process.
class TController {
 public:
  explicit TController(const TControllerOptions& o)
      : FOptions(o), FTimeouts(ReadTimeouts()), FResultFd(o.ResultFd) {}
  int Run();

 private:
  uint32_t TakeLock();
  uint32_t Prepare();
  uint32_t PrepareAccount();
  void AppendEvent(TClient& client, const TMessage& m);
  bool OwnSource(const std::string& source);
  void KillGroup(int signal) const;
  uint32_t Spawn();
  std::vector<std::string> ChildEnvironment() const;
  void Loop();
  void Finish();

  void Accept();
  void HandleClient(int fd);
  void HandleDispatcher();
  void HandleSignal();
  void HandleTimers();
  void OnStatus(const TServiceStatus& reported);
  void OnAck(uint32_t seq, uint32_t result);

  void ProcessQueue();
  uint32_t CheckControl(uint32_t code) const;
  void Reply(uint32_t result);
  void ReplyTo(int fd, uint32_t result, const TServiceStatus* status = nullptr);
  // The control may be sent or refused before this returns, and a refusal closes the client. Do
  // not use a TClient pointer or reference after the call.
  void Queue(TControl c) {
    FQueue.push_back(c);
    ProcessQueue();
  }
  void RequestStop();
  void SignalProcess(const std::string& why);

  void Record();
  void Broadcast();
  void Answer(uint32_t code);
  void CloseClient(int fd);
  TClient* FindClient(int fd);
  // Root, the controller's own user and, when the service runs under another account, that
  // account.
  bool Authorized(const TClient& c) const {
    return c.Uid == 0 || c.Uid == ::geteuid() || (FSwitch && c.Uid == FAccount.Uid);
  }
  void Log(const std::string& text) const {
    std::fprintf(stderr, "zenta-sc-controller: %s: %s\n", FOptions.ServiceName.c_str(),
                 text.c_str());
    std::fflush(stderr);
  }

  const TControllerOptions FOptions;
  const TTimeouts FTimeouts;
  TServiceFiles FFiles;
  // The name as read from the service's key; the service gets this one, not the spelling in
  // FOptions.
  std::string FStoredName;
  TServiceConfig FConfig;
  // True when the service is to run under an account other than the controller's; FAccount is
  // filled in only then.
  bool FSwitch = false;
  TAccountIds FAccount;
  std::vector<std::string> FArgv;

  int FResultFd;
  int FLockFd = -1;
  int FInstanceFd = -1;  // flock held by the service process (inherited) and here
  // Stays empty unless PrepareAccount has succeeded; the service then gets no ZENTA_USER_STATE_DIR
  // at all.
  std::string FUserStateDir;
  int FListenFd = -1;
  int FSignalFd = -1;
  // -1 until a process of the service says hello, and again once that connection ends.
  int FDispFd = -1;
  int FPidFd = -1;
  // Stays 0 until the program has been executed. The process is not reaped before Finish, so until
  // then this number cannot come to mean another process.
  pid_t FChildPid = 0;
  bool FChildExited = false;

  TServiceStatus FStatus;
  // Counts the status reports; OnAck compares it with ReportsAtSend.
  uint64_t FReports = 0;
  // Set by the first Answer; it also switches off the start deadline.
  bool FAnswered = false;
  bool FStartTimedOut = false;
  // A stop signal came while the start was pending; OnStatus carries it out at the first report of
  // another state.
  bool FStopWhenStarted = false;
  int FSignals = 0;
  bool FPollFailing = false;
  TTime FStartDeadline;
  std::optional<TTime> FExitDeadline;

  std::vector<TClient> FClients;
  std::map<std::string, bool> FOwnSources;  // by lower-case name: belongs to the service
  std::deque<TControl> FQueue;
  std::optional<TInflight> FInflight;
  uint32_t FSeq = 0;
};

// Returns 0 once the service has run and ended, whatever its exit code, and 1 when it could not be
// started.
int TController::Run() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGHUP, SIG_IGN);
  // The signals must be blocked before the signalfd can deliver them; unblocked, their default
  // action would end the controller and leave Finish undone.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  ::sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
  FSignalFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
  if (FSignalFd < 0) {
    // Blocked and unwatched, a stop signal would never be seen: give up now.
    int err = errno;
    ::sigprocmask(SIG_UNBLOCK, &stopSignals, nullptr);
    Log(std::string("cannot watch for stop signals: ") + std::strerror(err));
    Answer(Win32ErrorFromErrno(err));
    return 1;
  }

  uint32_t rc = TakeLock();
  // Without the lock the status file and the socket belong to another controller, so this path
  // touches neither.
  if (rc != win32::ERROR_SUCCESS) {
    Answer(rc);
    return 1;
  }
  rc = Prepare();
  if (rc == win32::ERROR_SUCCESS) rc = Spawn();
  if (rc != win32::ERROR_SUCCESS) {
    Log("cannot start: " + SysErrorMessage(rc));
    // The socket file is removed only when this run has created it.
    if (FListenFd >= 0) ::unlink(FFiles.Socket.c_str());
    Answer(rc);
    return 1;
  }
  Loop();
  Finish();
  return 0;
}

// Keeps trying while the holder is finishing or has just let go, and reports the service as
// already running otherwise. On success both the controller's lock and the instance lock are held.
uint32_t TController::TakeLock() {
  try {
    FFiles = ServiceFiles(FOptions.ServiceName);
  } catch (const EOSError& e) {
    return e.ErrorCode();
  }
  TTime deadline = TClock::now() + LockWait;
  for (;;) {
    uint32_t error;
    FLockFd = TryLockController(FFiles.Lock, error);
    if (FLockFd >= 0) break;
    if (error != win32::ERROR_SUCCESS) return error;
    // A controller whose service already stopped only waits for its process to end.
    int32_t holder = 0;
    TStatusRecord record;
    // The pid in the record must be the holder's. A SERVICE_STOPPED left from an earlier run would
    // otherwise make a controller that is just starting look like one that is finishing.
    bool finishing = ControllerRunning(FFiles.Lock, &holder) &&
                     ReadStatusRecord(FFiles.Status, record) && record.ControllerPid == holder &&
                     record.Status.CurrentState == SERVICE_STOPPED;
    // Looked up after the failed attempt: the holder may have ended in between, and then the lock
    // is tried again instead of being reported as taken.
    bool released = !ControllerRunning(FFiles.Lock);
    if ((!finishing && !released) || TClock::now() >= deadline)
      return win32::ERROR_SERVICE_ALREADY_RUNNING;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The controller's lock goes with the controller; this one with the last
  // process of the service, so that a service process that outlived its
  // controller still counts as the running instance.
  // Read only: the service gets this descriptor and must not write the file.
  FInstanceFd = ::open(FFiles.Lock.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (FInstanceFd < 0) return Win32ErrorFromErrno(errno);
  TTime instanceDeadline = TClock::now() + InstanceWait;
  // This lock belongs to the open file, which the fork shares with the child, so it lasts until
  // the last process holding a copy of the descriptor has closed it.
  while (::flock(FInstanceFd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return Win32ErrorFromErrno(errno);
    if (TClock::now() >= instanceDeadline) {
      Log("a process of the service still runs without its controller");
      return win32::ERROR_SERVICE_ALREADY_RUNNING;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return win32::ERROR_SUCCESS;
}

// The checks that can refuse a start come before the output log and the socket are made.
// SERVICE_START_PENDING is recorded last, when clients can already connect.
uint32_t TController::Prepare() {
  TRegKey key;
  if (uint32_t rc = OpenServiceKey(FOptions.ServiceName, KEY_READ, key)) return rc;
  if (IsMarkedForDelete(key)) return win32::ERROR_SERVICE_MARKED_FOR_DELETE;
  if (uint32_t rc = ReadServiceConfig(key, FConfig, nullptr)) return rc;
  if (FConfig.StartType == SERVICE_DISABLED) return win32::ERROR_SERVICE_DISABLED;
  FStoredName = StoredServiceName(key);

  FStatus = TServiceStatus();
  FStatus.ServiceType = FConfig.ServiceType;

  TServiceAccount account = MapServiceAccount(FConfig.ServiceStartName);
  FSwitch = AccountSwitchingEnabled() && account.Kind != TAccountKind::LocalSystem;
  if (FSwitch) {
    // A failure here is recorded as well as returned, so that the status file shows why the
    // service did not start. An account with uid 0 gets no state folder of its own.
    uint32_t rc = ResolveAccount(account, FAccount);
    if (rc == win32::ERROR_SUCCESS && FAccount.Uid != 0) rc = PrepareAccount();
    if (rc != win32::ERROR_SUCCESS) {
      FStatus.Win32ExitCode = rc;
      Record();
      return rc;
    }
  }

  // Variables are expanded before the split, so spaces and quotes in their values take part in it.
  // The first word must be a path: execve searches no PATH, and a relative one would be taken from
  // "/", where the child changes to.
  FArgv = SplitCommandLine(ExpandEnvironmentStrings(FConfig.BinaryPathName));
  if (FArgv.empty() || FArgv[0].empty()) return win32::ERROR_PATH_NOT_FOUND;

  uint32_t rc;
  // The log is opened with the controller's rights, before the account switch, and the service
  // inherits it as standard output and error. From here on the lines written by Log go there too.
  if (!FOptions.InheritOutput) {
    int out = OpenFileForWriting(FFiles.Output, false, 0640, rc);
    if (out < 0) {
      Log("cannot open the output log " + FFiles.Output + ": " + SysErrorMessage(rc));
      return rc;
    }
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::close(out);
  }

  // Must listen before Spawn, as the service connects to this socket right after it starts.
  FListenFd = ListenChannel(FFiles.Socket, rc);
  if (FListenFd < 0) return rc;
  ::chmod(FFiles.Socket.c_str(), 0600);
  // Connecting needs write permission on the socket file, and its mode grants that to the owner
  // alone, so the service's account has to be the owner.
  if (FSwitch && ::chown(FFiles.Socket.c_str(), FAccount.Uid, FAccount.Gid) != 0)
    return Win32ErrorFromErrno(errno);

  FStatus.CurrentState = SERVICE_START_PENDING;
  FStatus.WaitHint = StartWaitHint;
  Record();
  return win32::ERROR_SUCCESS;
}

std::vector<std::string> TController::ChildEnvironment() const {
  std::vector<std::string> env;
  // Names set below are left out of the copy, because with two entries of one name getenv finds
  // the first, old one. ZENTA_SC_TIMEOUTS is dropped and not set again: it is meant for the
  // controller.
  auto replaced = [this](std::string_view name) {
    if (name == "ZENTA_SERVICE_CHANNEL" || name == "ZENTA_STATE_DIR" ||
        name == "ZENTA_SERVICE_NAME" || name == "ZENTA_USER_STATE_DIR" ||
        name == "ZENTA_SC_TIMEOUTS")
      return true;
    return FSwitch && (name == "HOME" || name == "USER" || name == "LOGNAME" || name == "SHELL");
  };
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry = *e;
    // An entry without '=' is compared as a whole, since substr with npos takes all of it.
    if (!replaced(entry.substr(0, entry.find('=')))) env.emplace_back(entry);
  }
  env.push_back("ZENTA_SERVICE_CHANNEL=" + FFiles.Socket);
  env.push_back("ZENTA_STATE_DIR=" + FFiles.StateDir);
  env.push_back("ZENTA_SERVICE_NAME=" + FStoredName);
  if (!FUserStateDir.empty()) env.push_back("ZENTA_USER_STATE_DIR=" + FUserStateDir);
  if (FSwitch) {
    env.push_back("HOME=" + FAccount.Home);
    env.push_back("USER=" + FAccount.Name);
    env.push_back("LOGNAME=" + FAccount.Name);
    env.push_back("SHELL=" + FAccount.Shell);
  }
  return env;
}

// Returns once the program has been executed or has failed to. On failure the child is already
// reaped, and SERVICE_STOPPED is recorded with the error as its exit code.
uint32_t TController::Spawn() {
  std::vector<std::string> envStrings = ChildEnvironment();
  // These arrays point into argStrings and envStrings, which must not change afterwards.
  // Everything is built before the fork, so the child has nothing to allocate.
  std::vector<char*> argv, envp;
  std::vector<std::string> argStrings = FArgv;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<gid_t> groups;
  if (FSwitch) groups = GroupsOf(FAccount);

  // Tells the parent how the exec went. Success closes the child's end, and the parent reads 0
  // bytes; failure sends errno. A missing program gives ENOENT, read as sizeof(int) bytes and
  // turned into a Win32 code by ExecError.
  int errPipe[2];
  if (::pipe2(errPipe, O_CLOEXEC) != 0) return Win32ErrorFromErrno(errno);
  pid_t controller = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    ::close(errPipe[0]);
    ::close(errPipe[1]);
    return Win32ErrorFromErrno(err);
  }
  if (pid == 0) {
    // The signal mask and ignored signals survive an exec. Left blocked, the SIGTERM that
    // SignalProcess sends would never reach the service.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    int err = 0;
    // A group of its own, ended as a whole; nothing of the controller's but
    // standard input and output, and the instance lock, goes to the service.
    ::setpgid(0, 0);
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    // The call above marks the instance lock's descriptor too, so the mark is taken off this one
    // again. The others are only marked, not closed, which keeps errPipe usable until the exec.
    int lockFlags = ::fcntl(FInstanceFd, F_GETFD);
    if (lockFlags < 0 || ::fcntl(FInstanceFd, F_SETFD, lockFlags & ~FD_CLOEXEC) != 0) err = errno;
    if (!err && ::chdir("/") != 0) err = errno;
    // The user comes last: once setuid has given up root, the groups can no longer be changed.
    if (!err && FSwitch &&
        (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(FAccount.Gid) != 0 ||
         ::setuid(FAccount.Uid) != 0))
      err = errno;
    // Set after the switch, which clears it; the controller may already be gone.
    if (!err && ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) err = errno;
    // The death signal comes only for a parent that ends after the prctl. One that ended earlier
    // shows as a different parent pid, and the child must not run on without a controller.
    if (!err && ::getppid() != controller) ::_exit(127);
    if (!err) {
      ::execve(argv[0], argv.data(), envp.data());
      err = errno;
    }
    ssize_t ignored = ::write(errPipe[1], &err, sizeof err);
    (void)ignored;
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // as the child does: a group kill right after the fork must reach it
  ::close(errPipe[1]);
  int err = 0;
  ssize_t n;
  do {
    n = ::read(errPipe[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(errPipe[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    ::waitpid(pid, nullptr, 0);
    FStatus.CurrentState = SERVICE_STOPPED;
    FStatus.WaitHint = 0;
    FStatus.Win32ExitCode = ExecError(err);
    Record();
    return FStatus.Win32ExitCode;
  }
  FChildPid = pid;
  // -1 where the kernel has no pidfd_open; Loop then asks with waitid at least every 100 ms.
  FPidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  FStatus.ProcessId = static_cast<uint32_t>(pid);
  FStartDeadline = TClock::now() + FTimeouts.Start;
  Record();
  return win32::ERROR_SUCCESS;
}

// The poll set is built anew each round because handlers add and remove connections. poll skips a
// negative descriptor, so the fixed slots keep their places even when FDispFd or FPidFd is -1.
void TController::Loop() {
  while (!FChildExited) {
    std::vector<pollfd> fds(FirstClientSlot);
    fds[SlotListen] = {FListenFd, POLLIN, 0};
    fds[SlotChild] = {FPidFd, POLLIN, 0};
    fds[SlotSignal] = {FSignalFd, POLLIN, 0};
    fds[SlotDispatcher] = {FDispFd, POLLIN, 0};
    for (const auto& c : FClients) fds.push_back({c.Fd, POLLIN, 0});

    TTime now = TClock::now();
    std::optional<TTime> next;
    auto consider = [&next](TTime t) {
      if (!next || t < *next) next = t;
    };
    if (!FAnswered) consider(FStartDeadline);
    if (FInflight) consider(FInflight->Deadline);
    if (FExitDeadline) consider(*FExitDeadline);
    int timeout = -1;
    if (FPidFd < 0) timeout = 100;  // no pidfd: look for the child's end now and then
    if (next) {
      // The cast cuts off the fraction, so 1 is added: 2.7 ms left gives 3, while 2 would wake the
      // loop before the deadline. A deadline already past gives 0. Without a pidfd, 5 s left is
      // cut to 100 ms.
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*next - now).count() + 1;
      timeout = static_cast<int>(std::clamp<int64_t>(ms, 0, timeout < 0 ? INT_MAX : timeout));
    }
    int r = ::poll(fds.data(), fds.size(), timeout);
    if (r < 0 && errno != EINTR) {
      // The service goes on; the controller says so once and tries again
      // after a pause, with its timers still served below.
      if (!FPollFailing) Log(std::string("poll failed, retrying: ") + std::strerror(errno));
      FPollFailing = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } else if (r >= 0) {
      FPollFailing = false;
    }
    if (r > 0) {
      // Reports are read before a stop signal is handled, so that RequestStop decides on the
      // newest state.
      if (fds[SlotDispatcher].revents) HandleDispatcher();
      if (fds[SlotChild].revents) FChildExited = true;
      if (fds[SlotSignal].revents) HandleSignal();
      // Clients first: the ones that left free their places for new ones.
      std::vector<int> ready;
      for (size_t i = FirstClientSlot; i < fds.size(); ++i)
        if (fds[i].revents) ready.push_back(fds[i].fd);
      // Handling one client can close others in this list; HandleClient ignores a descriptor it no
      // longer finds. Accept comes after this loop, so a freed number cannot already stand for a
      // new client.
      for (int fd : ready) HandleClient(fd);
      if (fds[SlotListen].revents) Accept();
    }
    if (FPidFd < 0) {
      // Zeroed because, with WNOHANG, waitid also succeeds when nothing has ended, and si_pid then
      // stays 0. WNOWAIT leaves the process for Finish to reap.
      siginfo_t info = {};
      if (::waitid(P_PID, FChildPid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == FChildPid)
        FChildExited = true;
    }
    HandleTimers();
  }
}

// The last reports are read before the state is judged: a SERVICE_STOPPED still waiting there
// would otherwise count as a crash. The final status is recorded and broadcast before the clients
// are closed.
void TController::Finish() {
  // Everything the process said before it ended is still in the socket.
  while (FDispFd >= 0 && WaitReadable(FDispFd, 0)) HandleDispatcher();
  // What the service left running goes with it (its pid stays reserved
  // until it is reaped below, so the group cannot be another's).
  KillGroup(SIGKILL);
  int wstatus = 0;
  while (::waitpid(FChildPid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // Without a SERVICE_STOPPED from the service the exit code is chosen here: a time-out if
  // HandleTimers gave up on the start, otherwise an aborted process. If the service did report it,
  // its own exit codes stay.
  if (FStatus.CurrentState != SERVICE_STOPPED) {
    FStatus.Win32ExitCode =
        FStartTimedOut ? win32::ERROR_SERVICE_REQUEST_TIMEOUT : win32::ERROR_PROCESS_ABORTED;
    FStatus.ServiceSpecificExitCode = 0;
    if (WIFSIGNALED(wstatus))
      Log(std::string("the service process was killed by ") + strsignal(WTERMSIG(wstatus)));
    else if (WIFEXITED(wstatus))
      Log("the service process ended with code " + std::to_string(WEXITSTATUS(wstatus)) +
          " without reporting SERVICE_STOPPED");
  }
  FStatus.CurrentState = SERVICE_STOPPED;
  FStatus.ControlsAccepted = 0;
  FStatus.CheckPoint = 0;
  FStatus.WaitHint = 0;
  FStatus.ProcessId = 0;
  Record();
  Broadcast();
  // Has an effect only when the process ended before its first report; the start then counts as
  // failed, never as successful.
  Answer(FStatus.Win32ExitCode ? FStatus.Win32ExitCode : win32::ERROR_PROCESS_ABORTED);
  // An acknowledged control was accepted by the handler, so its caller gets success. Reply also
  // runs the queue, where CheckControl refuses each waiting control because FChildExited is set.
  if (FInflight) Reply(FInflight->Acked ? win32::ERROR_SUCCESS : win32::ERROR_PROCESS_ABORTED);
  while (!FQueue.empty()) {
    ReplyTo(FQueue.front().ClientFd, win32::ERROR_SERVICE_NOT_ACTIVE);
    FQueue.pop_front();
  }
  while (!FClients.empty()) CloseClient(FClients.back().Fd);
  if (FDispFd >= 0) ::close(FDispFd);
  ::unlink(FFiles.Socket.c_str());
  // A deletion mark set while the service ran is carried out here, after the process has ended and
  // the final status is recorded.
  TRegKey key;
  if (OpenServiceKey(FStoredName, KEY_READ, key) == win32::ERROR_SUCCESS && IsMarkedForDelete(key))
    RemoveService(FStoredName);
  // The lock goes with the process.
}

// Takes one connection per round; poll returns at once if more are waiting. A connection over the
// limit is accepted and then closed, because one left waiting would wake the loop again and again.
void TController::Accept() {
  int fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  if (FClients.size() >= MaxClients) {
    ::close(fd);
    return;
  }
  struct ucred cred = {};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    ::close(fd);
    return;
  }
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &SendTimeout, sizeof SendTimeout);
  FClients.push_back({fd, cred.pid, cred.uid});
}

// The pointer leads into FClients and is invalid once a client is added or removed.
TClient* TController::FindClient(int fd) {
  for (auto& c : FClients)
    if (c.Fd == fd) return &c;
  return nullptr;
}

void TController::CloseClient(int fd) {
  for (auto it = FClients.begin(); it != FClients.end(); ++it) {
    if (it->Fd != fd) continue;
    FClients.erase(it);
    ::close(fd);
    break;
  }
  // The control itself stays valid, only its reply goes nowhere. Keeping the number would send the
  // reply to whichever connection gets the same descriptor next.
  if (FInflight && FInflight->Control.ClientFd == fd) FInflight->Control.ClientFd = -1;
  for (auto& c : FQueue)
    if (c.ClientFd == fd) c.ClientFd = -1;
}

void TController::HandleClient(int fd) {
  TClient* client = FindClient(fd);
  if (!client) return;
  TMessage m;
  if (ReceiveMessage(fd, m) <= 0 || m.empty()) {
    CloseClient(fd);
    return;
  }
  const std::string& verb = m[0];
  // Decided by descent rather than by user: the service process or a process below it may connect,
  // so a program started through a wrapper script works too. There is one channel at a time.
  if (verb == "hello" && client->Role == TRole::Unknown) {
    if (FDispFd >= 0 || !IsDescendant(client->Pid, FChildPid)) {
      CloseClient(fd);
      return;
    }
    // The connection leaves the client list and becomes the channel.
    FClients.erase(FClients.begin() + (client - FClients.data()));
    FDispFd = fd;
    TMessage start = {"start", FStoredName, std::to_string(FConfig.ServiceType)};
    start.insert(start.end(), FOptions.Args.begin(), FOptions.Args.end());
    // Its sends (already set on every client) time out as well.
    if (!SendMessage(FDispFd, start))
      Log("cannot send the start request: " + std::string(std::strerror(errno)));
    return;
  }
  if (!Authorized(*client)) {
    ReplyTo(fd, win32::ERROR_ACCESS_DENIED);
    return;
  }
  uint32_t code;
  if (verb == "control" && m.size() == 2 && ParseUInt32(m[1], code) &&
      client->Role == TRole::Unknown) {
    // Set before Queue, which may already have closed this client when it returns.
    client->Role = TRole::Control;
    Queue({fd, code});
  } else if (verb == "event" && (client->Role == TRole::Unknown || client->Role == TRole::Event)) {
    client->Role = TRole::Event;
    AppendEvent(*client, m);
  } else if (verb == "watch" && client->Role == TRole::Unknown) {
    client->Role = TRole::Watch;
    // A new watcher gets the current status at once and later ones from Broadcast, so no change
    // falls in between.
    TMessage s = {"status"};
    AppendStatus(s, FStatus);
    if (!SendMessage(fd, s)) CloseClient(fd);
  } else {
    CloseClient(fd);
  }
}

// Replies with SendMessage rather than ReplyTo, which would close the connection; an event client
// stays and may send more entries.
void TController::AppendEvent(TClient& client, const TMessage& m) {
  // "event" source type category id message
  TEventLogEntry e;
  uint32_t type = 0, category = 0, id = 0;
  uint32_t rc = win32::ERROR_INVALID_PARAMETER;
  // Type and category end up in 16-bit fields; without the limit 65536 would be stored as 0.
  if (m.size() == 6 && ParseUInt32(m[2], type) && type <= 0xFFFF && ParseUInt32(m[3], category) &&
      category <= 0xFFFF && ParseUInt32(m[4], id)) {
    e.Source = m[1];
    if (!OwnSource(e.Source)) {
      if (!SendMessage(client.Fd,
                       {"reply", std::to_string(win32::ERROR_ACCESS_DENIED), "0",
                        "The event source \"" + e.Source.substr(0, 256) +
                            "\" does not belong to the service \"" + FOptions.ServiceName + "\""}))
        CloseClient(client.Fd);
      return;
    }
    e.EventType = static_cast<uint16_t>(type);
    e.Category = static_cast<uint16_t>(category);
    e.EventId = id;
    e.Message = m[5];
    // The time and the sender are the controller's to tell, not the sender's.
    e.TimeWritten = std::chrono::system_clock::now();
    e.ProcessId = static_cast<int32_t>(client.Pid);
    // An exception from the store becomes an error reply, so a failed write does not end the
    // controller and the service with it.
    try {
      rc = EventLogStore()->Append(e);
    } catch (const std::exception& ex) {
      Log(std::string("cannot append an event: ") + ex.what());
      rc = win32::ERROR_CANTWRITE;
    }
  }
  if (!SendMessage(client.Fd, {"reply", std::to_string(rc)})) CloseClient(client.Fd);
}

// The answer is kept for the life of the controller, under the lower-case name, so spellings that
// differ only in case share it. A refused source that is cached is logged only the first time.
bool TController::OwnSource(const std::string& source) {
  std::string key = LowerCase(source);
  if (auto it = FOwnSources.find(key); it != FOwnSources.end()) return it->second;
  bool own = EventSourceBelongsTo(source, FOptions.ServiceName, FArgv.empty() ? "" : FArgv[0]);
  // Bounded: names beyond it are looked up each time.
  if (FOwnSources.size() >= 256) return own;
  FOwnSources.emplace(std::move(key), own);
  if (!own)
    Log("refused an event entry under the foreign source \"" + source.substr(0, 256) + "\"");
  return own;
}

// A negative pid addresses the whole group. The test matters: with FChildPid 0 the signal would go
// to the controller's own group.
void TController::KillGroup(int signal) const {
  if (FChildPid > 0) ::kill(-FChildPid, signal);
}

uint32_t TController::PrepareAccount() {
  // Every account reads the machine's stores: the folder must be searchable
  // and the files there before the service looks.
  struct stat st;
  // Only adds permissions, and only to a folder the controller's user owns: 0700 becomes 0755 and
  // 0770 becomes 0775.
  if (::stat(FFiles.StateDir.c_str(), &st) == 0 && st.st_uid == ::geteuid() &&
      (st.st_mode & 0055) != 0055)
    ::chmod(FFiles.StateDir.c_str(), (st.st_mode & 0777) | 0755);
  TEventLogFilter none;
  none.Limit = 1;
  std::vector<TEventLogRecord> ignored;
  EventLogStore()->Read(none, ignored);
  // The account's own state (HKCU, its log files) in a folder only it may use.
  std::string users = FFiles.StateDir + "/users";
  if (uint32_t rc = EnsureOwnedDirectory(users, 0755)) return rc;
  std::string own = users + "/" + FAccount.Name;
  if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return Win32ErrorFromErrno(errno);
  // The checks and changes below use this descriptor, so they apply to one and the same folder
  // even if the name is replaced meanwhile. A symbolic link is refused.
  int fd = ::open(own.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return win32::ERROR_ACCESS_DENIED;
  uint32_t rc = win32::ERROR_SUCCESS;
  // A folder owned by root, such as one just made by a root controller, is handed to the account.
  // One the account already owns is kept, and one of any other user is refused.
  if (::fstat(fd, &st) != 0) {
    rc = Win32ErrorFromErrno(errno);
  } else if (st.st_uid == 0) {
    if (::fchown(fd, FAccount.Uid, FAccount.Gid) != 0 || ::fchmod(fd, 0700) != 0)
      rc = Win32ErrorFromErrno(errno);
  } else if (st.st_uid != FAccount.Uid) {
    rc = win32::ERROR_ACCESS_DENIED;
  }
  ::close(fd);
  if (rc == win32::ERROR_SUCCESS) FUserStateDir = own;
  return rc;
}

void TController::HandleDispatcher() {
  TMessage m;
  int r = ReceiveMessage(FDispFd, m);
  // Losing the channel does not end the run; only the end of the process does. Until a new hello,
  // ProcessQueue answers an interrogate itself and refuses other controls.
  if (r <= 0) {
    ::close(FDispFd);
    FDispFd = -1;
    return;
  }
  uint32_t seq, result;
  TServiceStatus s;
  if (m[0] == "status" && ParseStatus(m, 1, s))
    OnStatus(s);
  else if (m[0] == "ack" && m.size() == 3 && ParseUInt32(m[1], seq) && ParseUInt32(m[2], result))
    OnAck(seq, result);
}

void TController::OnStatus(const TServiceStatus& reported) {
  // The whole status is replaced, but the process id is the controller's own knowledge, whatever
  // the service reported.
  FStatus = reported;
  FStatus.ProcessId = static_cast<uint32_t>(FChildPid);
  ++FReports;
  if (FInflight && !FInflight->FirstReport) FInflight->FirstReport = FStatus;
  // Recorded before it is broadcast, so a client that hears of a change finds it in the status
  // file already. Any first report, even SERVICE_START_PENDING, answers the start with success.
  Record();
  Broadcast();
  Answer(win32::ERROR_SUCCESS);
  if (FStatus.CurrentState == SERVICE_STOPPED && !FExitDeadline)
    FExitDeadline = TClock::now() + FTimeouts.ExitGrace;
  if (FInflight && FInflight->Acked) Reply(win32::ERROR_SUCCESS);
  if (FStopWhenStarted && FStatus.CurrentState != SERVICE_START_PENDING) {
    FStopWhenStarted = false;
    RequestStop();
  }
}

void TController::OnAck(uint32_t seq, uint32_t result) {
  if (!FInflight || FInflight->Seq != seq) return;  // answered already (time-out)
  uint32_t code = FInflight->Control.Code;
  bool changesState = code == SERVICE_CONTROL_STOP || code == SERVICE_CONTROL_PAUSE ||
                      code == SERVICE_CONTROL_CONTINUE;
  // Replies at once when the control was refused, changes no state, or a report has already come.
  // With 3 reports at the send, a SERVICE_STOP_PENDING arriving before the acknowledgement makes
  // it 4, and the reply goes out now. Otherwise OnStatus or the new deadline replies.
  if (result != win32::ERROR_SUCCESS || !changesState || FReports > FInflight->ReportsAtSend) {
    Reply(result);
    return;
  }
  // Let the caller see the pending state that the service reports next.
  FInflight->Acked = true;
  FInflight->Deadline = TClock::now() + FTimeouts.Report;
}

void TController::HandleSignal() {
  signalfd_siginfo info;
  if (::read(FSignalFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return;
  if (++FSignals > 1) {
    Log("second stop signal: killing the service process");
    KillGroup(SIGKILL);
    return;
  }
  RequestStop();
}

// Prefers the stop control and falls back to SIGTERM when the service has no channel or does not
// accept a stop. During a pending start with a channel the request is only noted, because
// CheckControl would refuse a stop in that state.
void TController::RequestStop() {
  switch (FStatus.CurrentState) {
    case SERVICE_STOPPED:
    case SERVICE_STOP_PENDING:
      return;
    case SERVICE_START_PENDING:
      if (FDispFd >= 0) {
        FStopWhenStarted = true;
        return;
      }
      break;
    default:
      if (FDispFd >= 0 && (FStatus.ControlsAccepted & SERVICE_ACCEPT_STOP)) {
        Queue({-1, SERVICE_CONTROL_STOP});
        return;
      }
  }
  SignalProcess("the service cannot take a stop control now");
}

// The last resort of a stop: the process's own stop signal.
void TController::SignalProcess(const std::string& why) {
  Log(why + ": sending SIGTERM to the service process");
  ::kill(FChildPid, SIGTERM);
}

void TController::HandleTimers() {
  TTime now = TClock::now();
  // Runs once, since Answer sets FAnswered. The kill ends nothing here by itself: Loop sees the
  // process end, and Finish turns FStartTimedOut into the exit code.
  if (!FAnswered && now >= FStartDeadline) {
    Log("the service did not report its status within " + Seconds(FTimeouts.Start));
    FStartTimedOut = true;
    Answer(win32::ERROR_SERVICE_REQUEST_TIMEOUT);
    KillGroup(SIGKILL);
  }
  if (FInflight && now >= FInflight->Deadline) {
    // The controller's own stop (a stop signal) must end the service even
    // when its handler hangs.
    if (!FInflight->Acked && FInflight->Control.ClientFd < 0 &&
        FInflight->Control.Code == SERVICE_CONTROL_STOP)
      SignalProcess("the stop control was not acknowledged within " + Seconds(FTimeouts.Control));
    // Once acknowledged, a control counts as done even if no report followed in time.
    Reply(FInflight->Acked ? win32::ERROR_SUCCESS : win32::ERROR_SERVICE_REQUEST_TIMEOUT);
  }
  if (FExitDeadline && now >= *FExitDeadline) {
    Log("the service process still runs " + Seconds(FTimeouts.ExitGrace) +
        " after it reported SERVICE_STOPPED: killing it");
    KillGroup(SIGKILL);
    // A deadline left in the past would make each poll return at once until the process is gone.
    FExitDeadline.reset();
  }
}

uint32_t TController::CheckControl(uint32_t code) const {
  uint32_t state = FStatus.CurrentState;
  if (FChildExited || state == SERVICE_STOPPED) return win32::ERROR_SERVICE_NOT_ACTIVE;
  // Interrogate only asks for the status, so it is allowed while a start or stop is pending.
  if (code != SERVICE_CONTROL_INTERROGATE &&
      (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING))
    return win32::ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  // Codes given no bit below keep 0 and pass. A stop for a service that accepts only pause and
  // continue gives ERROR_INVALID_SERVICE_CONTROL.
  uint32_t needed = 0;
  if (code == SERVICE_CONTROL_STOP) needed = SERVICE_ACCEPT_STOP;
  if (code == SERVICE_CONTROL_PAUSE || code == SERVICE_CONTROL_CONTINUE)
    needed = SERVICE_ACCEPT_PAUSE_CONTINUE;
  if (code == SERVICE_CONTROL_PARAMCHANGE) needed = SERVICE_ACCEPT_PARAMCHANGE;
  if (code >= SERVICE_CONTROL_NETBINDADD && code <= SERVICE_CONTROL_NETBINDDISABLE)
    needed = SERVICE_ACCEPT_NETBINDCHANGE;
  if (needed && !(FStatus.ControlsAccepted & needed)) return win32::ERROR_INVALID_SERVICE_CONTROL;
  return win32::ERROR_SUCCESS;
}

// Sends the next control only when none is in flight, so one acknowledgement is awaited at a time.
// Controls refused or answered here do not occupy that place, and the loop goes on to the next.
void TController::ProcessQueue() {
  while (!FInflight && !FQueue.empty()) {
    TControl c = FQueue.front();
    FQueue.pop_front();
    uint32_t rc = CheckControl(c.Code);
    if (rc == win32::ERROR_SUCCESS && FDispFd < 0 && c.Code != SERVICE_CONTROL_INTERROGATE)
      rc = win32::ERROR_SERVICE_CANNOT_ACCEPT_CTRL;  // no handler to run it yet
    // Success without a channel can only be an interrogate here, which is answered from the last
    // known status.
    if (rc != win32::ERROR_SUCCESS || FDispFd < 0) {
      ReplyTo(c.ClientFd, rc);
      continue;
    }
    uint32_t seq = ++FSeq;
    if (!SendMessage(FDispFd, {"control", std::to_string(seq), std::to_string(c.Code)})) {
      int err = errno;
      // A send that runs into SendTimeout fails with EAGAIN: the service is connected but does not
      // read.
      bool timedOut = err == EAGAIN || err == EWOULDBLOCK;
      if (c.Code == SERVICE_CONTROL_STOP)
        SignalProcess("cannot send the stop control (" + std::string(std::strerror(err)) + ")");
      ReplyTo(c.ClientFd, timedOut ? win32::ERROR_SERVICE_REQUEST_TIMEOUT
                                   : win32::ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
      continue;
    }
    FInflight = TInflight{c, seq, FReports, false, TClock::now() + FTimeouts.Control, std::nullopt};
  }
}

// Needs a control in flight. What the reply uses is copied first, and FInflight is cleared before
// ProcessQueue, which may fill it with the next control at once.
void TController::Reply(uint32_t result) {
  int fd = FInflight->Control.ClientFd;
  std::optional<TServiceStatus> first = FInflight->FirstReport;
  // An interrogate asks for the present state, so it gets the latest status and not the first
  // report.
  bool interrogate = FInflight->Control.Code == SERVICE_CONTROL_INTERROGATE;
  FInflight.reset();
  ReplyTo(fd, result, first && !interrogate ? &*first : nullptr);
  ProcessQueue();
}

// Ends the request: the connection is closed after the reply, whether or not the send worked. A
// negative fd means that nobody waits.
void TController::ReplyTo(int fd, uint32_t result, const TServiceStatus* status) {
  if (fd < 0) return;
  TMessage m = {"reply", std::to_string(result)};
  AppendStatus(m, status ? *status : FStatus);
  SendMessage(fd, m);
  CloseClient(fd);
}

// A failed write is only logged, and the service goes on. ControllerPid lets a later TakeLock
// match the record with the lock's holder.
void TController::Record() {
  // The service's relayed entries are in the log before a stop is seen.
  if (FStatus.CurrentState == SERVICE_STOPPED) FlushEventLog();
  TStatusRecord record;
  record.Status = FStatus;
  record.ControllerPid = ::getpid();
  if (uint32_t rc = WriteStatusRecord(FFiles.Status, record))
    Log("cannot record the status: " + SysErrorMessage(rc));
}

void TController::Broadcast() {
  TMessage m = {"status"};
  AppendStatus(m, FStatus);
  // Collected first, because CloseClient removes from FClients, which the loop is still walking.
  std::vector<int> failed;
  for (const auto& c : FClients)
    if (c.Role == TRole::Watch && !SendMessage(c.Fd, m)) failed.push_back(c.Fd);
  for (int fd : failed) CloseClient(fd);
}

// Only the first call counts; it writes the result as four bytes, lowest first, and closes the
// descriptor. ERROR_SERVICE_REQUEST_TIMEOUT, 1053 or 0x41D, goes out as 1D 04 00 00.
void TController::Answer(uint32_t code) {
  if (FAnswered) return;
  FAnswered = true;
  if (FResultFd < 0) return;
  unsigned char bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(code >> (8 * i));
  ssize_t ignored = ::write(FResultFd, bytes, sizeof bytes);
  (void)ignored;
  ::close(FResultFd);
  FResultFd = -1;
}

// The test for a regular file is needed because X_OK also holds for a folder that can be searched.
bool Executable(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

int RunController(const TControllerOptions& options) {
  TController controller(options);
  return controller.Run();
}

// Tries the environment variable, the folder of the running program, the build path if compiled
// in, and then PATH. The variable's value is returned without a check; an empty result means that
// nothing was found.
std::string ControllerExecutable() {
  constexpr const char* Name = "zenta-sc-controller";
  if (const char* env = std::getenv("ZENTA_SC_CONTROLLER"); env && *env) return env;
  char self[PATH_MAX];
  // readlink writes no terminating zero, so one byte is kept free for it.
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = 0;
    std::string sibling = ExtractFilePath(self) + Name;
    if (Executable(sibling)) return sibling;
  }
#ifdef ZENTA_SC_CONTROLLER_BUILD_PATH
  if (Executable(ZENTA_SC_CONTROLLER_BUILD_PATH)) return ZENTA_SC_CONTROLLER_BUILD_PATH;
#endif
  if (const char* path = std::getenv("PATH"))
    for (const auto& dir : SplitString(path, ':')) {
      // An empty PATH entry means the current folder: ":/bin" tries "./zenta-sc-controller" first.
      std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + Name;
      if (Executable(candidate)) return candidate;
    }
  return {};
}

}  // namespace zenta::svc
