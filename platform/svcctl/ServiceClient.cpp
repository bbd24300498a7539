// The running side of the service-control functions, as a client of the
// service's controller: start, control, query and watch.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/core/Exceptions.h"
#include "platform/core/Win32Error.h"
#include "platform/store/ChannelEventLogStore.h"
#include "platform/svcctl/Channel.h"
#include "platform/svcctl/Controller.h"
#include "platform/svcctl/ScHandle.h"
#include "platform/svcctl/ServiceControl.h"
#include "platform/svcctl/ServiceDatabase.h"
#include "platform/svcctl/ServiceFiles.h"

// Starts services, sends them controls, and reads or follows their state through the controller
// process that holds each service's lock and socket. A public call checks the handle's kind and
// its access right, then derives the runtime file paths from the service name. A start spawns a
// controller and waits for a four-byte result on a pipe; controls and watches travel as messages
// over the controller's socket. A plain status query sends no message: it combines the status file
// with a test of the lock. Only TStatusWatch keeps anything between calls, namely its descriptor.
extern char** environ;

namespace zenta::svc {

namespace {

// Longer than every wait of the controller (30 s for the process to report).
constexpr int StartAnswerTimeoutMs = 60'000;
// Longer than the controller's 30 s for the handler plus 5 s for the report.
constexpr int ControlAnswerTimeoutMs = 45'000;

// Turns the exception by which ServiceFiles reports a failure into an error code, since the public
// functions answer with codes and do not throw.
uint32_t FilesOf(const TScHandle& service, TServiceFiles& files) {
  try {
    files = ServiceFiles(service.Name);
    return win32::ERROR_SUCCESS;
  } catch (const EOSError& e) {
    return e.ErrorCode();
  }
}

// The result 0 doubles as "not a control a caller may send". ControlService must test for it
// before the access check, because Access & 0 would otherwise answer ERROR_ACCESS_DENIED instead
// of ERROR_INVALID_PARAMETER. Shutdown (5) has no case and lies in neither range below, so it
// gives 0.
uint32_t RequiredRight(uint32_t control) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      return SERVICE_STOP;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
    case SERVICE_CONTROL_PARAMCHANGE:
      return SERVICE_PAUSE_CONTINUE;
    case SERVICE_CONTROL_INTERROGATE:
      return SERVICE_INTERROGATE;
    default:
      if (control >= SERVICE_CONTROL_NETBINDADD && control <= SERVICE_CONTROL_NETBINDDISABLE)
        return SERVICE_PAUSE_CONTINUE;
      // Both ends count: 128 and 255 pass, 127 and 256 fall through to 0.
      if (control >= SERVICE_CONTROL_USER_FIRST && control <= SERVICE_CONTROL_USER_LAST)
        return SERVICE_USER_DEFINED_CONTROL;
      return 0;  // no control a caller may send
  }
}

// The lock decides how far the record can be believed: while it is held the record is passed on as
// it is, otherwise the state shown is SERVICE_STOPPED whatever the record says. The result is
// ERROR_SUCCESS on each path.
uint32_t ReadStatus(const TServiceFiles& files, const TScHandle& service, TServiceStatus& status) {
  TStatusRecord record;
  bool have = ReadStatusRecord(files.Status, record);
  if (ControllerRunning(files.Lock)) {
    if (!have) {
      // The controller has just taken over and not written yet.
      record = TStatusRecord();
      record.Status.CurrentState = SERVICE_START_PENDING;
    }
    status = record.Status;
    return win32::ERROR_SUCCESS;
  }
  // No controller: the record is final unless the controller died. It writes
  // its last record before it lets go of the lock, so read again.
  have = ReadStatusRecord(files.Status, record);
  // Starts from the defaults, so a stopped service shows no process id, accepted controls,
  // checkpoint or wait hint, even if the last record still carries them.
  TServiceStatus s;
  if (!have) {
    TRegKey key;
    TServiceConfig config;
    // With no record the type can only come from the configuration; if that cannot be read, the
    // own-process default stays.
    if (OpenServiceKey(service.Name, KEY_READ, key) == win32::ERROR_SUCCESS &&
        ReadServiceConfig(key, config, nullptr) == win32::ERROR_SUCCESS)
      s.ServiceType = config.ServiceType;
    s.Win32ExitCode = ERROR_SERVICE_NEVER_STARTED;
  } else {
    s.ServiceType = record.Status.ServiceType;
    if (record.Status.CurrentState == SERVICE_STOPPED) {
      s.Win32ExitCode = record.Status.Win32ExitCode;
      s.ServiceSpecificExitCode = record.Status.ServiceSpecificExitCode;
    } else {
      // The lock is free but the last record is not a final one, so the controller ended without
      // writing it. A record with state 4 (running) is thus shown as state 1 with exit code 1067.
      s.Win32ExitCode = win32::ERROR_PROCESS_ABORTED;
    }
  }
  s.CurrentState = SERVICE_STOPPED;
  status = s;
  return win32::ERROR_SUCCESS;
}

// Connects to the running controller; ERROR_SERVICE_NOT_ACTIVE when none listens.
int Connect(const TServiceFiles& files, uint32_t& error) {
  // A socket file that does not exist gives "file not found", and one left by a dead controller
  // refuses the connection. Both mean that nobody listens; other errors reach the caller
  // unchanged.
  int fd = ConnectChannel(files.Socket, error);
  if (fd < 0 &&
      (error == win32::ERROR_FILE_NOT_FOUND || error == Win32ErrorFromErrno(ECONNREFUSED)))
    error = win32::ERROR_SERVICE_NOT_ACTIVE;
  return fd;
}

// Runs the controller with resultFd as its descriptor 3 and argsFd as 4, the numbers StartService
// names on the command line. The caller keeps its own descriptors and must close them; pid is
// meaningful only on success.
uint32_t SpawnController(const std::string& controller, const std::vector<std::string>& argv,
                         const std::string& stateDir, bool inheritOutput, int resultFd, int argsFd,
                         pid_t& pid) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry = *e;
    std::string_view name = entry.substr(0, entry.find('='));
    // A service that starts another service must not hand on its own channel.
    if (name != "ZENTA_SERVICE_CHANNEL" && name != "ZENTA_STATE_DIR" &&
        name != "ZENTA_USER_STATE_DIR")
      env.emplace_back(entry);
  }
  // Hands over the directory the caller's paths were built from, so that both sides use the same
  // status, lock and socket files. The inherited settings were dropped above, so this entry is the
  // only one of its name.
  env.push_back("ZENTA_STATE_DIR=" + stateDir);
  std::vector<char*> args, envp;
  std::vector<std::string> argStrings = argv;
  for (auto& a : argStrings) args.push_back(a.data());
  args.push_back(nullptr);
  // Pointers are taken only once env is complete: a later push_back could move the strings and
  // leave envp dangling.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!inheritOutput) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  // The originals are close-on-exec; the copies made by dup2 are not, so they survive into the
  // controller.
  posix_spawn_file_actions_adddup2(&actions, resultFd, 3);
  posix_spawn_file_actions_adddup2(&actions, argsFd, 4);
  // Must follow the two dup2 actions, since the source descriptors may themselves be 5 or higher.
  // It keeps other descriptors of the caller from staying open in the controller.
  posix_spawn_file_actions_addclosefrom_np(&actions, 5);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Blocked and ignored signals are inherited across exec. An empty mask and default actions keep
  // the caller's signal setup from making the controller deaf to a signal.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // The mask and defaults set above take effect only through these flags. The new session detaches
  // the controller from the caller's terminal, so a Ctrl-C there does not reach it.
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // posix_spawn returns the error number itself, so errno is not consulted.
  int err = ::posix_spawn(&pid, controller.c_str(), &actions, &attr, args.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return err ? Win32ErrorFromErrno(err) : win32::ERROR_SUCCESS;
}

}  // namespace

uint32_t QueryServiceStatus(TScHandle& service, TServiceStatus& status) {
  if (!service.IsService) return win32::ERROR_INVALID_HANDLE;
  if (!(service.Access & SERVICE_QUERY_STATUS)) return win32::ERROR_ACCESS_DENIED;
  TServiceFiles files;
  if (uint32_t rc = FilesOf(service, files)) return rc;
  return ReadStatus(files, service, status);
}

uint32_t StartService(TScHandle& service, const std::vector<std::string>& args) {
  return StartService(service, args, TStartOptions());
}

uint32_t StartService(TScHandle& service, const std::vector<std::string>& args,
                      const TStartOptions& options) {
  if (!service.IsService) return win32::ERROR_INVALID_HANDLE;
  if (!(service.Access & SERVICE_START)) return win32::ERROR_ACCESS_DENIED;
  TRegKey key;
  TServiceConfig config;
  if (uint32_t rc = OpenServiceKey(service.Name, KEY_READ, key)) return rc;
  if (IsMarkedForDelete(key)) return win32::ERROR_SERVICE_MARKED_FOR_DELETE;
  if (uint32_t rc = ReadServiceConfig(key, config, nullptr)) return rc;
  if (config.StartType == SERVICE_DISABLED) return win32::ERROR_SERVICE_DISABLED;
  TServiceFiles files;
  if (uint32_t rc = FilesOf(service, files)) return rc;
  TServiceStatus current;
  // Every state but SERVICE_STOPPED counts as running here, the pending and paused ones included.
  if (ReadStatus(files, service, current) == win32::ERROR_SUCCESS &&
      current.CurrentState != SERVICE_STOPPED)
    return win32::ERROR_SERVICE_ALREADY_RUNNING;
  // Arguments of 10 and 20 bytes count as 14 + 24 = 38; with a name of 8 bytes the total compared
  // is 38 + 8 + 64 = 110. Too long a list is refused before any process exists.
  size_t argBytes = 0;
  for (const auto& a : args) argBytes += a.size() + 4;
  if (argBytes + service.Name.size() + 64 > MaxMessageSize) return win32::ERROR_INVALID_PARAMETER;

  std::string controller = ControllerExecutable();
  if (controller.empty()) return win32::ERROR_FILE_NOT_FOUND;
  std::vector<std::string> argv = {controller, "--service", service.Name};
  argv.insert(argv.end(), {"--result-fd", "3", "--args-fd", "4"});
  if (options.InheritOutput) argv.push_back("--inherit-output");

  // The arguments go through a socket pair (they may hold secrets; a
  // command line is public), written once the controller runs to read them.
  int argsPair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, argsPair) != 0)
    return Win32ErrorFromErrno(errno);
  int result[2];
  if (::pipe2(result, O_CLOEXEC) != 0) {
    ::close(argsPair[0]);
    ::close(argsPair[1]);
    return Win32ErrorFromErrno(errno);
  }
  pid_t pid = 0;
  uint32_t rc = SpawnController(controller, argv, files.StateDir, options.InheritOutput, result[1],
                                argsPair[1], pid);
  ::close(result[1]);
  ::close(argsPair[1]);
  // The child's ends are already closed on this side. Otherwise a dead controller would go
  // unnoticed: the send could block and the read below would not see end of file.
  if (rc == win32::ERROR_SUCCESS) {
    std::string encoded = EncodeChannelFields(args);
    for (size_t done = 0; done < encoded.size();) {
      // MSG_NOSIGNAL turns a vanished reader into an error return; without it SIGPIPE could end
      // the calling process. A send may take only part of the data, hence the loop.
      ssize_t n = ::send(argsPair[0], encoded.data() + done, encoded.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the controller is gone: its answer tells
      done += static_cast<size_t>(n);
    }
  }
  ::close(argsPair[0]);
  if (rc != win32::ERROR_SUCCESS) {
    ::close(result[0]);
    return rc;
  }
  // The first controller process forks the real one and ends at once.
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  unsigned char bytes[4];
  size_t got = 0;
  bool timedOut = false;
  while (got < sizeof bytes) {
    // The limit applies to each wait, not to the whole answer, and starts anew after every partial
    // read.
    if (!WaitReadable(result[0], StartAnswerTimeoutMs)) {
      timedOut = true;
      break;
    }
    ssize_t n = ::read(result[0], bytes + got, sizeof bytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(result[0]);
  // Without an answer the controller died (or could not run at all).
  if (got < sizeof bytes)
    return timedOut ? win32::ERROR_SERVICE_REQUEST_TIMEOUT : win32::ERROR_PROCESS_ABORTED;
  // The code arrives with its lowest byte first: 32, 4, 0, 0 is 32 + 4 * 256 = 1056,
  // ERROR_SERVICE_ALREADY_RUNNING. The casts come before the shifts so that a high top byte does
  // not shift into the sign bit of an int.
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint32_t ControlService(TScHandle& service, uint32_t control, TServiceStatus& status) {
  if (!service.IsService) return win32::ERROR_INVALID_HANDLE;
  uint32_t right = RequiredRight(control);
  if (right == 0) return win32::ERROR_INVALID_PARAMETER;
  if (!(service.Access & right)) return win32::ERROR_ACCESS_DENIED;
  TServiceFiles files;
  if (uint32_t rc = FilesOf(service, files)) return rc;
  uint32_t rc;
  int fd = Connect(files, rc);
  if (fd < 0) {
    // The call still fails, but the caller learns the stopped state and its exit code.
    if (rc == win32::ERROR_SERVICE_NOT_ACTIVE) ReadStatus(files, service, status);
    return rc;
  }
  TMessage reply;
  int got = 0;  // 1: answered; 0: the controller went away; -1: no answer in time
  // A failed send leaves got at 0 and is treated like a controller that went away.
  if (SendMessage(fd, {"control", std::to_string(control)}))
    got = WaitReadable(fd, ControlAnswerTimeoutMs) ? (ReceiveMessage(fd, reply) == 1 ? 1 : 0) : -1;
  ::close(fd);
  uint32_t result;
  TServiceStatus s;
  // A reply is the word "reply", the result code and then the status fields from index 2. Parsing
  // goes into s, so a malformed reply does not leave status half filled.
  if (got == 1 && reply.size() >= 2 && reply[0] == "reply" && ParseUInt32(reply[1], result) &&
      ParseStatus(reply, 2, s)) {
    // Set even when result is an error, so a refused control still shows the current state.
    status = s;
    return result;
  }
  // status keeps the caller's old contents on a timeout.
  if (got < 0) return win32::ERROR_SERVICE_REQUEST_TIMEOUT;
  // The controller ended meanwhile.
  ReadStatus(files, service, status);
  return win32::ERROR_SERVICE_NOT_ACTIVE;
}

// The watch owns the descriptor. Next sets it to -1 after closing it, so it is not closed twice.
TStatusWatch::~TStatusWatch() {
  if (FFd >= 0) ::close(FFd);
}

// A timeout leaves the connection open and Next may be called again. End of stream, or a message
// that is no valid status, closes it for good: later calls return false at once and Fd() gives -1.
bool TStatusWatch::Next(TServiceStatus& status, int timeoutMs, bool* timedOut) {
  if (timedOut) *timedOut = false;
  if (FFd < 0) return false;
  if (!WaitReadable(FFd, timeoutMs)) {
    if (timedOut) *timedOut = true;
    return false;
  }
  TMessage m;
  TServiceStatus s;
  if (ReceiveMessage(FFd, m) == 1 && !m.empty() && m[0] == "status" && ParseStatus(m, 1, s)) {
    status = s;
    return true;
  }
  ::close(FFd);
  FFd = -1;
  return false;
}

uint32_t WatchServiceStatus(TScHandle& service, std::unique_ptr<TStatusWatch>& watch) {
  if (!service.IsService) return win32::ERROR_INVALID_HANDLE;
  if (!(service.Access & SERVICE_QUERY_STATUS)) return win32::ERROR_ACCESS_DENIED;
  TServiceFiles files;
  if (uint32_t rc = FilesOf(service, files)) return rc;
  uint32_t rc;
  int fd = Connect(files, rc);
  if (fd < 0) return rc;
  if (!SendMessage(fd, {"watch"})) {
    ::close(fd);
    return win32::ERROR_SERVICE_NOT_ACTIVE;
  }
  // From here the watch closes fd. No status has been read yet; the first one comes from Next.
  watch = std::make_unique<TStatusWatch>(fd);
  return win32::ERROR_SUCCESS;
}

}  // namespace zenta::svc
