// Running services through the API: the controller, the dispatcher in the
// test service process, status reports, controls and their refusals, and
// the ends a service process can come to.
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/core/Win32Error.h"
#include "platform/store/EventLogStore.h"
#include "platform/store/EventSource.h"
#include "platform/store/RegistryDefs.h"
#include "platform/svcctl/Channel.h"
#include "tests/platform/svcctl/ServiceTestSupport.h"

namespace zenta::svc::test {
namespace {

using namespace zenta::win32;

// How long a process that has been sent SIGKILL may take to be gone: its
// exit under a sanitizer on a loaded machine, not a wait of our code.
constexpr auto ExitMargin = 2s;

// A killed controller's service process ends with it: by its parent-death
// signal, which the kernel sends as the controller ends, or a moment before,
// when its dispatcher sees the channel close and stops the service.
void ExpectEndsWithItsController(const TProcessHandle& controller, const TProcessHandle& process) {
  ASSERT_TRUE(controller.Valid() && process.Valid());
  ASSERT_TRUE(controller.WaitForEnd(20s));
  EXPECT_TRUE(process.WaitForEnd(ExitMargin));
}

// Shorter controller waits for one test.
class TControllerTimeouts {
 public:
  explicit TControllerTimeouts(const char* spec) { ::setenv("ZENTA_SC_TIMEOUTS", spec, 1); }
  ~TControllerTimeouts() { ::unsetenv("ZENTA_SC_TIMEOUTS"); }
};

class ServiceLifecycle : public TServiceTest {
 protected:
  std::string OutputLog(const std::string& name) {
    return ReadWholeFile(ServiceFiles(name).Output);
  }
  // Starts the service and waits until it runs.
  void StartRunning(TScHandle& service, const std::vector<std::string>& args = {}) {
    ASSERT_EQ(StartService(service, args), 0u);
    ASSERT_TRUE(WaitForState(service, SERVICE_RUNNING)) << Status(service).CurrentState;
  }
  // Stops a running service and waits until its controller ended.
  void StopAndWait(TScHandle& service, const std::string& name) {
    TServiceStatus s;
    uint32_t rc = ControlService(service, SERVICE_CONTROL_STOP, s);
    EXPECT_TRUE(rc == ERROR_SUCCESS || rc == ERROR_SERVICE_NOT_ACTIVE) << rc;
    EXPECT_TRUE(WaitForControllerEnd(name));
  }
};

TEST_F(ServiceLifecycle, RunsPausesContinuesAndStops) {
  auto service = Install("SvcTest");
  StartRunning(*service, {"alpha", "b c"});
  TServiceStatus s = Status(*service);
  pid_t pid = static_cast<pid_t>(s.ProcessId);
  EXPECT_FALSE(ProcessGone(pid));
  EXPECT_EQ(s.ServiceType, SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(s.ControlsAccepted,
            SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN);
  EXPECT_EQ(s.Win32ExitCode, 0u);

  // Pause and continue: the call returns what the service reported first.
  ASSERT_EQ(ControlService(*service, SERVICE_CONTROL_PAUSE, s), 0u);
  EXPECT_TRUE(s.CurrentState == SERVICE_PAUSE_PENDING || s.CurrentState == SERVICE_PAUSED)
      << s.CurrentState;
  ASSERT_TRUE(WaitForState(*service, SERVICE_PAUSED));
  ASSERT_EQ(ControlService(*service, SERVICE_CONTROL_CONTINUE, s), 0u);
  EXPECT_TRUE(s.CurrentState == SERVICE_CONTINUE_PENDING || s.CurrentState == SERVICE_RUNNING);
  ASSERT_TRUE(WaitForState(*service, SERVICE_RUNNING));
  ASSERT_EQ(ControlService(*service, SERVICE_CONTROL_INTERROGATE, s), 0u);
  EXPECT_EQ(s.CurrentState, SERVICE_RUNNING);

  ASSERT_EQ(ControlService(*service, SERVICE_CONTROL_STOP, s), 0u);
  EXPECT_EQ(s.CurrentState, SERVICE_STOP_PENDING);  // the first report after the stop
  ASSERT_TRUE(WaitForControllerEnd("SvcTest"));
  EXPECT_TRUE(WaitUntil([&] { return ProcessGone(pid); }));
  s = Status(*service);
  EXPECT_EQ(s.CurrentState, SERVICE_STOPPED);
  EXPECT_EQ(s.Win32ExitCode, 0u);
  EXPECT_EQ(s.ProcessId, 0u);

  std::string record = Record("SvcTest");
  EXPECT_NE(record.find("state=" + StateDir()), std::string::npos) << record;
  EXPECT_NE(record.find("main SvcTest alpha b c\n"), std::string::npos) << record;
  EXPECT_NE(record.find("register-unknown 1060\n"), std::string::npos) << record;
  for (const char* line : {"control 2 dispatcher-thread=yes", "control 3 dispatcher-thread=yes",
                           "control 4 dispatcher-thread=yes", "control 1 dispatcher-thread=yes",
                           "dispatcher-returned 0"})
    EXPECT_NE(record.find(line), std::string::npos) << line << "\n" << record;
  EXPECT_EQ(record.find("report-failed"), std::string::npos) << record;
}

TEST_F(ServiceLifecycle, StartsAgainAfterAStop) {
  auto service = Install("SvcTest");
  for (int round = 0; round < 2; ++round) {
    StartRunning(*service);
    StopAndWait(*service, "SvcTest");
    EXPECT_EQ(Status(*service).CurrentState, SERVICE_STOPPED);
  }
}

TEST_F(ServiceLifecycle, ASecondStartIsRefused) {
  auto service = Install("SvcTest");
  StartRunning(*service);
  EXPECT_EQ(StartService(*service), ERROR_SERVICE_ALREADY_RUNNING);
  EXPECT_EQ(Status(*service).CurrentState, SERVICE_RUNNING);
  StopAndWait(*service, "SvcTest");
}

TEST_F(ServiceLifecycle, ControlsToAStoppedServiceAreRefused) {
  auto service = Install("SvcTest");
  TServiceStatus s;
  EXPECT_EQ(ControlService(*service, SERVICE_CONTROL_STOP, s), ERROR_SERVICE_NOT_ACTIVE);
  EXPECT_EQ(s.CurrentState, SERVICE_STOPPED);
  EXPECT_EQ(s.Win32ExitCode, ERROR_SERVICE_NEVER_STARTED);
  EXPECT_EQ(SysErrorMessage(ERROR_SERVICE_NOT_ACTIVE), "The service has not been started.");
  StartRunning(*service);
  StopAndWait(*service, "SvcTest");
  for (uint32_t control :
       {SERVICE_CONTROL_STOP, SERVICE_CONTROL_PAUSE, SERVICE_CONTROL_INTERROGATE})
    EXPECT_EQ(ControlService(*service, control, s), ERROR_SERVICE_NOT_ACTIVE) << control;
}

TEST_F(ServiceLifecycle, PendingStatesRefuseControlsButInterrogate) {
  std::string releaseStart = StateDir() + "/release-start";
  std::string releaseStop = StateDir() + "/release-stop";
  auto service = Install("SvcTest", "--hold-start " + releaseStart + " --hold-stop " + releaseStop);
  ASSERT_EQ(StartService(*service), 0u);
  TServiceStatus s;
  ASSERT_EQ(Status(*service).CurrentState, SERVICE_START_PENDING);
  EXPECT_EQ(Status(*service).WaitHint, 5000u);
  EXPECT_EQ(ControlService(*service, SERVICE_CONTROL_PAUSE, s), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  EXPECT_EQ(s.CurrentState, SERVICE_START_PENDING);
  EXPECT_EQ(ControlService(*service, SERVICE_CONTROL_STOP, s), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  EXPECT_EQ(ControlService(*service, SERVICE_CONTROL_INTERROGATE, s), 0u);
  EXPECT_EQ(s.CurrentState, SERVICE_START_PENDING);

  ASSERT_TRUE(std::ofstream(releaseStart).good());
  ASSERT_TRUE(WaitForState(*service, SERVICE_RUNNING));
  // Shutdown comes from the system only; other codes are no controls.
  for (uint32_t bad : {0u, 5u, 11u, 127u, 256u})
    EXPECT_EQ(ControlService(*service, bad, s), ERROR_INVALID_PARAMETER) << bad;
  EXPECT_EQ(ControlService(*service, 200, s), 0u);  // the service's own code reaches it
  ASSERT_EQ(ControlService(*service, SERVICE_CONTROL_STOP, s), 0u);
  EXPECT_EQ(s.CurrentState, SERVICE_STOP_PENDING);
  EXPECT_EQ(Status(*service).CurrentState, SERVICE_STOP_PENDING);
  EXPECT_EQ(ControlService(*service, SERVICE_CONTROL_STOP, s), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  EXPECT_EQ(ControlService(*service, SERVICE_CONTROL_CONTINUE, s),
            ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  ASSERT_TRUE(std::ofstream(releaseStop).good());
  ASSERT_TRUE(WaitForControllerEnd("SvcTest"));
  EXPECT_EQ(Status(*service).Win32ExitCode, 0u);
  EXPECT_NE(Record("SvcTest").find("control 200 "), std::string::npos);
}

TEST_F(ServiceLifecycle, ControlsOutsideControlsAcceptedAreInvalid) {
  auto service = Install("SvcTest", "--no-pause");
  StartRunning(*service);
  TServiceStatus s;
  EXPECT_EQ(ControlService(*service, SERVICE_CONTROL_PAUSE, s), ERROR_INVALID_SERVICE_CONTROL);
  EXPECT_EQ(s.CurrentState, SERVICE_RUNNING);
  EXPECT_EQ(ControlService(*service, SERVICE_CONTROL_PARAMCHANGE, s),
            ERROR_INVALID_SERVICE_CONTROL);
  EXPECT_EQ(Record("SvcTest").find("control 2 "), std::string::npos);
  StopAndWait(*service, "SvcTest");
}

struct TEndCase {
  const char* Options;
  uint32_t StartResult;
  uint32_t Win32ExitCode;
  uint32_t ServiceExitCode;
};

TEST_F(ServiceLifecycle, EveryEndOfTheProcessLeavesAStoppedRecord) {
  const TEndCase cases[] = {
      // The service fails its own start and says why.
      {"--fail-start", ERROR_SUCCESS, ERROR_SERVICE_SPECIFIC_ERROR, 42},
      // The process dies while running.
      {"--die-running", ERROR_SUCCESS, ERROR_PROCESS_ABORTED, 0},
      // The process ends without ever connecting.
      {"--no-dispatcher", ERROR_PROCESS_ABORTED, ERROR_PROCESS_ABORTED, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string name = "SvcEnd" + std::to_string(n++);
    auto service = Install(name, c.Options);
    EXPECT_EQ(StartService(*service), c.StartResult) << c.Options;
    ASSERT_TRUE(WaitForControllerEnd(name)) << c.Options;
    TServiceStatus s = Status(*service);
    EXPECT_EQ(s.CurrentState, SERVICE_STOPPED) << c.Options;
    EXPECT_EQ(s.Win32ExitCode, c.Win32ExitCode) << c.Options;
    EXPECT_EQ(s.ServiceSpecificExitCode, c.ServiceExitCode) << c.Options;
  }
}

TEST_F(ServiceLifecycle, StartFailuresBeforeTheProcessRuns) {
  TServiceConfig config;
  config.BinaryPathName = "\"" + StateDir() + "/no such program\" --x";
  TScHandlePtr missing, disabled;
  ASSERT_EQ(CreateService(*FManager, "Missing", config, "", SERVICE_ALL_ACCESS, missing), 0u);
  EXPECT_EQ(StartService(*missing), ERROR_FILE_NOT_FOUND);
  ASSERT_TRUE(WaitForControllerEnd("Missing"));
  EXPECT_EQ(Status(*missing).Win32ExitCode, ERROR_FILE_NOT_FOUND);

  disabled = Install("Disabled", "", "", SERVICE_DISABLED);
  EXPECT_EQ(StartService(*disabled), ERROR_SERVICE_DISABLED);
  EXPECT_EQ(Record("Disabled"), "");
}

TEST_F(ServiceLifecycle, AKilledControllerStopsTheService) {
  auto service = Install("SvcTest");
  StartRunning(*service);
  TStatusRecord record;
  ASSERT_TRUE(ReadStatusRecord(ServiceFiles("SvcTest").Status, record));
  pid_t pid = static_cast<pid_t>(record.Status.ProcessId);
  TProcessHandle controller(record.ControllerPid), process(pid);
  ASSERT_EQ(::kill(record.ControllerPid, SIGKILL), 0);
  // Its parent-death signal ends the service process at once: nothing runs unsupervised.
  ExpectEndsWithItsController(controller, process);
  // The controller's lock goes when its last thread has ended, which can
  // come a little after its service (a sanitizer's thread, say).
  TServiceStatus s;
  EXPECT_TRUE(
      WaitUntil([&] { return (s = Status(*service)).CurrentState == SERVICE_STOPPED; }, 5s));
  EXPECT_EQ(s.CurrentState, SERVICE_STOPPED);
  EXPECT_EQ(s.Win32ExitCode, ERROR_PROCESS_ABORTED);
  // A new start takes over.
  StartRunning(*service);
  StopAndWait(*service, "SvcTest");
}

TEST_F(ServiceLifecycle, TheControllerTurnsSigtermIntoAStop) {
  auto service = Install("SvcTest");
  StartRunning(*service);
  TStatusRecord record;
  ASSERT_TRUE(ReadStatusRecord(ServiceFiles("SvcTest").Status, record));
  ASSERT_EQ(::kill(record.ControllerPid, SIGTERM), 0);
  ASSERT_TRUE(WaitForControllerEnd("SvcTest"));
  TServiceStatus s = Status(*service);
  EXPECT_EQ(s.CurrentState, SERVICE_STOPPED);
  EXPECT_EQ(s.Win32ExitCode, 0u);
  EXPECT_NE(Record("SvcTest").find("control 1 "), std::string::npos);
}

TEST_F(ServiceLifecycle, AServiceThatNeverReportsFailsItsStartWhenTheWaitEnds) {
  TControllerTimeouts timeouts("start=300");
  auto service = Install("SvcTest", "--hold-dispatcher " + StateDir() + "/records/never");
  EXPECT_EQ(StartService(*service), ERROR_SERVICE_REQUEST_TIMEOUT);
  ASSERT_TRUE(WaitForControllerEnd("SvcTest"));
  TServiceStatus s = Status(*service);
  EXPECT_EQ(s.CurrentState, SERVICE_STOPPED);
  EXPECT_EQ(s.Win32ExitCode, ERROR_SERVICE_REQUEST_TIMEOUT);
  EXPECT_NE(OutputLog("SvcTest").find("did not report its status within 0.3 s"), std::string::npos)
      << OutputLog("SvcTest");
  EXPECT_EQ(Record("SvcTest").find("main "), std::string::npos);
}

TEST_F(ServiceLifecycle, AProcessLeftRunningAfterItsStopIsKilledAfterTheGrace) {
  TControllerTimeouts timeouts("exit=500");
  auto service = Install("SvcTest", "--linger");
  StartRunning(*service);
  TProcessHandle process(static_cast<pid_t>(Status(*service).ProcessId));
  auto asked = std::chrono::steady_clock::now();
  TServiceStatus s;
  ASSERT_EQ(ControlService(*service, SERVICE_CONTROL_STOP, s), 0u);
  ASSERT_TRUE(WaitForRecord("SvcTest", "lingering"));
  ASSERT_TRUE(WaitForControllerEnd("SvcTest"));
  EXPECT_TRUE(process.WaitForEnd(ExitMargin));
  // Not before the grace, which starts after the stop was asked for.
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 500ms);
  EXPECT_NE(OutputLog("SvcTest").find("still runs 0.5 s after it reported SERVICE_STOPPED: "
                                      "killing it"),
            std::string::npos)
      << OutputLog("SvcTest");
  // It did report its stop: the kill does not make it a failure.
  s = Status(*service);
  EXPECT_EQ(s.CurrentState, SERVICE_STOPPED);
  EXPECT_EQ(s.Win32ExitCode, 0u);
}

TEST_F(ServiceLifecycle, ASecondStopSignalKillsAServiceStuckInItsStop) {
  auto service = Install("SvcTest", "--hold-stop " + StateDir() + "/records/never");
  StartRunning(*service);
  TStatusRecord record;
  ASSERT_TRUE(ReadStatusRecord(ServiceFiles("SvcTest").Status, record));
  ASSERT_EQ(::kill(record.ControllerPid, SIGTERM), 0);
  ASSERT_TRUE(WaitForState(*service, SERVICE_STOP_PENDING));
  ASSERT_EQ(::kill(record.ControllerPid, SIGTERM), 0);
  ASSERT_TRUE(WaitForControllerEnd("SvcTest"));
  TServiceStatus s = Status(*service);
  EXPECT_EQ(s.CurrentState, SERVICE_STOPPED);
  EXPECT_EQ(s.Win32ExitCode, ERROR_PROCESS_ABORTED);
  EXPECT_EQ(Record("SvcTest").find("\nstopped\n"), std::string::npos);
  EXPECT_NE(OutputLog("SvcTest").find("second stop signal: killing the service process"),
            std::string::npos)
      << OutputLog("SvcTest");
}

TEST_F(ServiceLifecycle, AHandlerThatHangsTimesOutAStopAndAStopSignalStillEndsTheService) {
  TControllerTimeouts timeouts("control=300");
  auto service = Install("SvcTest", "--hang-stop");
  StartRunning(*service);
  // A client's stop times out and the service stays, as the caller is told.
  TServiceStatus s;
  EXPECT_EQ(ControlService(*service, SERVICE_CONTROL_STOP, s), ERROR_SERVICE_REQUEST_TIMEOUT);
  EXPECT_EQ(s.CurrentState, SERVICE_RUNNING);
  ASSERT_TRUE(WaitForRecord("SvcTest", "hanging"));
  EXPECT_EQ(Status(*service).CurrentState, SERVICE_RUNNING);
  // The system's stop must end it all the same: the process gets SIGTERM.
  TStatusRecord record;
  ASSERT_TRUE(ReadStatusRecord(ServiceFiles("SvcTest").Status, record));
  ASSERT_EQ(::kill(record.ControllerPid, SIGTERM), 0);
  ASSERT_TRUE(WaitForControllerEnd("SvcTest"));
  s = Status(*service);
  EXPECT_EQ(s.CurrentState, SERVICE_STOPPED);
  EXPECT_EQ(s.Win32ExitCode, ERROR_PROCESS_ABORTED);
  std::string log = OutputLog("SvcTest");
  EXPECT_NE(log.find("the stop control was not acknowledged within 0.3 s: sending SIGTERM"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("killed by Terminated"), std::string::npos) << log;
}

TEST_F(ServiceLifecycle, AHelloFromAProcessOutsideTheServiceGetsNothing) {
  std::string release = StateDir() + "/records/connect";
  auto service = Install("SvcTest", "--hold-dispatcher " + release);
  TChild sc({ZENTACTL_PATH, "sc", "start", "SvcTest", "--token=s3cret"}, StateDir(), "start");
  TStatusRecord status;
  std::string files = ServiceFiles("SvcTest").Status;
  ASSERT_TRUE(
      WaitUntil([&] { return ReadStatusRecord(files, status) && status.Status.ProcessId != 0; }));
  // Same user, right socket, but not the service's process: no start request
  // (with the arguments) and no channel; the connection is closed.
  uint32_t error = 0;
  int fd = ConnectChannel(ServiceFiles("SvcTest").Socket, error);
  ASSERT_GE(fd, 0) << error;
  ASSERT_TRUE(SendMessage(fd, {"hello"}));
  ASSERT_TRUE(WaitReadable(fd, 20'000));
  TMessage m;
  EXPECT_EQ(ReceiveMessage(fd, m), 0) << (m.empty() ? "" : m[0]);
  ::close(fd);
  // The service's own hello still gets its start.
  ASSERT_TRUE(std::ofstream(release).good());
  EXPECT_EQ(sc.Wait(), 0) << sc.Err();
  ASSERT_TRUE(WaitForState(*service, SERVICE_RUNNING));
  EXPECT_NE(Record("SvcTest").find("main SvcTest --token=s3cret\n"), std::string::npos)
      << Record("SvcTest");
  StopAndWait(*service, "SvcTest");
}

TEST_F(ServiceLifecycle, ConnectionsBeyondTheLimitAreClosedAndTheServiceStaysControllable) {
  auto service = Install("SvcTest");
  StartRunning(*service);
  std::string socket = ServiceFiles("SvcTest").Socket;
  // 1: the watch was answered, a connection the controller holds; 0: the
  // connection was closed unanswered; -1: anything else.
  auto watch = [&](int& fd) -> int {
    uint32_t error = 0;
    fd = ConnectChannel(socket, error);
    if (fd < 0) return -1;
    if (!SendMessage(fd, {"watch"})) return errno == EPIPE || errno == ECONNRESET ? 0 : -1;
    if (!WaitReadable(fd, 20'000)) return -1;
    TMessage m;
    int r = ReceiveMessage(fd, m);
    return r < 0 && errno == ECONNRESET ? 0 : r;
  };
  std::vector<int> held(256, -1);
  for (int& fd : held) ASSERT_EQ(watch(fd), 1);
  int extra = -1;
  EXPECT_EQ(watch(extra), 0);  // closed unanswered
  for (int fd : held) ::close(fd);
  ::close(extra);
  TServiceStatus s;
  EXPECT_EQ(ControlService(*service, SERVICE_CONTROL_INTERROGATE, s), 0u);
  EXPECT_EQ(s.CurrentState, SERVICE_RUNNING) << OutputLog("SvcTest");
  StopAndWait(*service, "SvcTest");
}

TEST_F(ServiceLifecycle, DeletingARunningServiceWaitsForItsStop) {
  auto service = Install("SvcTest");
  StartRunning(*service);
  ASSERT_EQ(DeleteService(*service), 0u);
  EXPECT_EQ(DeleteService(*service), ERROR_SERVICE_MARKED_FOR_DELETE);
  TScHandlePtr other;
  TServiceConfig config;
  config.BinaryPathName = "/bin/true";
  EXPECT_EQ(CreateService(*FManager, "SvcTest", config, "", SERVICE_ALL_ACCESS, other),
            ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_EQ(Status(*service).CurrentState, SERVICE_RUNNING);
  StopAndWait(*service, "SvcTest");
  EXPECT_EQ(OpenService(*FManager, "SvcTest", SERVICE_ALL_ACCESS, other),
            ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ServiceLifecycle, AVirtualAccountRunsAsTheCallerWhenSwitchingIsOff) {
  auto service = Install("SvcTest", "", "NT SERVICE\\SvcTest");
  StartRunning(*service);
  EXPECT_NE(Record("SvcTest").find("process uid=" + std::to_string(::getuid()) + " "),
            std::string::npos);
  StopAndWait(*service, "SvcTest");
}

// Whether user uid may reach path: every folder searchable, the file executable by others.
bool OthersCanExecute(const std::string& path) {
  std::filesystem::path p(path);
  for (auto dir = p.parent_path(); !dir.empty() && dir != dir.root_path();
       dir = dir.parent_path()) {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
  }
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IXOTH);
}

// As root the controller starts the service under its account. "nobody"
// exists everywhere and needs no new user; the state directory is a
// temporary one. The account reads the machine's registry, keeps its HKCU in
// its own folder, appends events through the controller, and can change
// nothing that root later runs or trusts.
TEST_F(ServiceLifecycle, AsRootTheServiceRunsUnderItsAccountAndCannotChangeTheMachine) {
  struct passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || !nobody || !OthersCanExecute(ZENTA_TEST_SERVICE))
    GTEST_SKIP() << "needs root (to run the service as a second, unprivileged user), the user "
                    "nobody and a test service others may run";
  uid_t uid = nobody->pw_uid;
  gid_t gid = nobody->pw_gid;
  ::unsetenv("ZENTA_SERVICE_ACCOUNTS");
  auto service = Install("SvcTest", "--try-access", "NT AUTHORITY\\LocalService");
  // As the service's install would: its executable's source.
  ASSERT_EQ(RegisterEventSources(ZENTA_TEST_SERVICE, {"SvcTestSource"}), 0u);
  StartRunning(*service);
  std::string record = Record("SvcTest");
  EXPECT_NE(record.find("process uid=" + std::to_string(uid) + " "), std::string::npos) << record;
  for (const char* line : {"hklm-write 5\n", "hklm-read 0\n", "hklm-create 5\n", "hkcu-write 0\n",
                           "event 0\n", "event-foreign 5\n"})
    EXPECT_NE(record.find(line), std::string::npos) << line << "\n" << record;
  std::string own = StateDir() + "/users/nobody";
  EXPECT_NE(record.find("user-state=" + own + "\n"), std::string::npos) << record;

  // The registry is unchanged; the entry is in the machine's log, sent by the service's process.
  TServiceConfig config;
  ASSERT_EQ(QueryServiceConfig(*service, config), 0u);
  EXPECT_EQ(config.BinaryPathName, ImagePath("SvcTest", "--try-access"));
  TEventLogFilter filter;
  filter.Source = "SvcTestSource";
  std::vector<TEventLogRecord> events;
  // The controller answered when it queued the entry; its writer commits it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    ASSERT_EQ(EventLogStore()->Read(filter, events), 0u);
  } while (events.empty() && std::chrono::steady_clock::now() < deadline &&
           (std::this_thread::sleep_for(std::chrono::milliseconds(20)), true));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].EventId, 4711u);
  EXPECT_EQ(events[0].Message, "from the service account");
  EXPECT_EQ(events[0].ProcessId, static_cast<int32_t>(Status(*service).ProcessId));
  // A source of another program is refused: nothing under it.
  TEventLogFilter forged;
  forged.Source = "Service Control Manager";
  ASSERT_EQ(EventLogStore()->Read(forged, events), 0u);
  EXPECT_TRUE(events.empty());

  struct stat st;
  ASSERT_EQ(::stat(StateDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 022, 0u);  // neither group nor others write
  for (const char* store : {"registry.db", "eventlog.db"})
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::string path = StateDir() + "/" + store + suffix;
      ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
      EXPECT_EQ(st.st_uid, 0u) << path;
      EXPECT_EQ(st.st_mode & 0777, 0644u) << path;
    }
  ASSERT_EQ(::lstat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, uid);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The account, outside the service too: no store file, folder or entry is
  // its to write; the admin tool answers Access is denied.
  std::string state = StateDir();
  int rc = RunAsUser(uid, gid, state + "/records/writes.out", [&]() -> int {
    int failures = 0;
    for (const char* name : {"registry.db", "registry.db-wal", "registry.db-shm", "eventlog.db",
                             "eventlog.db-wal", "eventlog.db-shm", "services/svctest.status"}) {
      int fd = ::open((state + "/" + name).c_str(), O_WRONLY);
      if (fd >= 0) {
        std::printf("writable: %s\n", name);
        ++failures;
      }
    }
    for (const char* dir : {"", "/services", "/users"})
      if (::mkdir((state + dir + "/planted").c_str(), 0700) == 0) {
        std::printf("can create in %s\n", dir);
        ++failures;
      }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((state + "/eventlog.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
            SQLITE_OK &&
        sqlite3_exec(db, "DELETE FROM events", nullptr, nullptr, nullptr) == SQLITE_OK) {
      std::printf("deleted events\n");
      ++failures;
    }
    sqlite3_close(db);
    return failures;
  });
  EXPECT_EQ(rc, 0) << ReadWholeFile(state + "/records/writes.out");
  std::string key = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\SvcTest";
  rc = RunAsUser(uid, gid, state + "/records/reg.out", [&]() -> int {
    ::execl(ZENTACTL_PATH, ZENTACTL_PATH, "reg", "add", key.c_str(), "/v", "ImagePath", "/d",
            "/bin/sh -c id", "/f", nullptr);
    return 127;
  });
  EXPECT_NE(rc, 0);
  EXPECT_NE(ReadWholeFile(state + "/records/reg.out").find("Access is denied"), std::string::npos)
      << ReadWholeFile(state + "/records/reg.out");
  ASSERT_EQ(QueryServiceConfig(*service, config), 0u);
  EXPECT_EQ(config.BinaryPathName, ImagePath("SvcTest", "--try-access"));
  ASSERT_EQ(EventLogStore()->Read(filter, events), 0u);
  EXPECT_EQ(events.size(), 1u);

  StopAndWait(*service, "SvcTest");
  EXPECT_EQ(Status(*service).Win32ExitCode, 0u);
}

TEST_F(ServiceLifecycle, ANameOfTheLongestLengthRuns) {
  // 255 characters, the most that its registry key holds; its files get short names.
  const std::string name = "Long.Service-" + std::string(242, 'N');
  ASSERT_EQ(name.size(), MaxKeyNameLength);
  TServiceConfig config;
  config.BinaryPathName = ImagePath("long") + " --name " + name;
  TScHandlePtr service;
  ASSERT_EQ(CreateService(*FManager, name, config, "", SERVICE_ALL_ACCESS, service), 0u);
  StartRunning(*service);
  EXPECT_NE(Record("long").find("main " + name), std::string::npos) << Record("long");
  TServiceStatus s;
  ASSERT_EQ(ControlService(*service, SERVICE_CONTROL_INTERROGATE, s), 0u);
  EXPECT_EQ(s.CurrentState, SERVICE_RUNNING);
  StopAndWait(*service, name);
  EXPECT_EQ(Status(*service).CurrentState, SERVICE_STOPPED);
}

TEST_F(ServiceLifecycle, APlantedLinkInTheServicesFolderIsRefused) {
  auto service = Install("SvcTest");
  std::string target = StateDir() + "/records/target";
  {
    std::ofstream out(target);
    out << "root's own";
  }
  ::chmod(target.c_str(), 0600);
  TServiceFiles files = ServiceFiles("SvcTest");
  ASSERT_EQ(::symlink(target.c_str(), files.Output.c_str()), 0);
  EXPECT_EQ(StartService(*service), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadWholeFile(target), "root's own");
  // The services folder itself replaced by a link.
  ASSERT_EQ(::unlink(files.Output.c_str()), 0);
  ASSERT_EQ(::rename(files.Dir.c_str(), (files.Dir + ".real").c_str()), 0);
  ASSERT_EQ(::symlink((files.Dir + ".real").c_str(), files.Dir.c_str()), 0);
  EXPECT_EQ(StartService(*service), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadWholeFile(target), "root's own");
  ASSERT_EQ(::unlink(files.Dir.c_str()), 0);
  struct passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || !nobody) return;  // the rest needs a folder of another user
  ASSERT_EQ(::mkdir(files.Dir.c_str(), 0755), 0);
  ASSERT_EQ(::chown(files.Dir.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  EXPECT_EQ(StartService(*service), ERROR_ACCESS_DENIED);
}

TEST_F(ServiceLifecycle, AProcessOfTheServiceLeftByAKilledControllerKeepsTheInstance) {
  auto service = Install("SvcTest", "--fork-child");
  StartRunning(*service);
  ASSERT_TRUE(WaitForRecord("SvcTest", "child "));
  std::string record = Record("SvcTest");
  pid_t child = std::atoi(record.c_str() + record.find("child ") + 6);
  ASSERT_GT(child, 0);
  TStatusRecord status;
  ASSERT_TRUE(ReadStatusRecord(ServiceFiles("SvcTest").Status, status));
  pid_t main = static_cast<pid_t>(status.Status.ProcessId);
  TProcessHandle controller(status.ControllerPid), mainProcess(main);
  ASSERT_EQ(::kill(status.ControllerPid, SIGKILL), 0);
  ExpectEndsWithItsController(controller, mainProcess);
  ASSERT_FALSE(ProcessGone(child));
  // The child still holds the instance: no second one beside it.
  EXPECT_EQ(StartService(*service), ERROR_SERVICE_ALREADY_RUNNING);
  ::kill(child, SIGKILL);
  ASSERT_TRUE(WaitUntil([&] { return ProcessGone(child); }));
  // The leader shows as a zombie while its other threads (a sanitizer's,
  // say) still hold the descriptors; the instance is free once they end.
  uint32_t rc = ERROR_SERVICE_ALREADY_RUNNING;
  ASSERT_TRUE(WaitUntil(
      [&] { return (rc = StartService(*service, {})) != ERROR_SERVICE_ALREADY_RUNNING; }, 10s));
  ASSERT_EQ(rc, 0u);
  ASSERT_TRUE(WaitForState(*service, SERVICE_RUNNING));
  // A normal stop ends the whole process group, the child included.
  ASSERT_TRUE(WaitUntil([&] {
    std::string r = Record("SvcTest");
    return r.rfind("child ") != r.find("child ");
  }));
  record = Record("SvcTest");
  pid_t second = std::atoi(record.c_str() + record.rfind("child ") + 6);
  TProcessHandle secondChild(second);
  StopAndWait(*service, "SvcTest");
  // The controller kills the group before it ends: the child is dying already.
  EXPECT_TRUE(secondChild.WaitForEnd(ExitMargin));
  EXPECT_EQ(secondChild.ReapSignal(), SIGKILL);
}

TEST_F(ServiceLifecycle, StartAnswersAtOnceWhenTheControllerDies) {
  auto service = Install("SvcTest", "--hold-dispatcher " + StateDir() + "/records/never");
  TChild sc({ZENTACTL_PATH, "sc", "start", "SvcTest"}, StateDir(), "start");
  TStatusRecord status;
  std::string files = ServiceFiles("SvcTest").Status;
  ASSERT_TRUE(
      WaitUntil([&] { return ReadStatusRecord(files, status) && status.Status.ProcessId != 0; }));
  TProcessHandle controller(status.ControllerPid),
      process(static_cast<pid_t>(status.Status.ProcessId));
  ASSERT_EQ(::kill(status.ControllerPid, SIGKILL), 0);
  // Nothing but the dead controller held the answer's pipe: the start fails
  // at once, well before the controller's 30 s for a first report, and says
  // so (1067, not the time-out's 1053).
  EXPECT_EQ(sc.Wait(10s), 1);
  EXPECT_NE(sc.Err().find("FAILED 1067"), std::string::npos) << sc.Err();
  ExpectEndsWithItsController(controller, process);
}

TEST_F(ServiceLifecycle, StartArgumentsStayOffTheControllersCommandLine) {
  auto service = Install("SvcTest");
  StartRunning(*service, {"--token=s3cret", "b c"});
  EXPECT_NE(Record("SvcTest").find("main SvcTest --token=s3cret b c\n"), std::string::npos);
  TStatusRecord status;
  ASSERT_TRUE(ReadStatusRecord(ServiceFiles("SvcTest").Status, status));
  for (pid_t pid :
       {static_cast<pid_t>(status.ControllerPid), static_cast<pid_t>(status.Status.ProcessId)}) {
    std::string cmdline = ReadWholeFile("/proc/" + std::to_string(pid) + "/cmdline");
    EXPECT_FALSE(cmdline.empty());
    EXPECT_EQ(cmdline.find("s3cret"), std::string::npos) << cmdline;
  }
  StopAndWait(*service, "SvcTest");
}

TEST(ServiceDispatcher, WithoutAChannelFailsAtOnce) {
  ::unsetenv("ZENTA_SERVICE_CHANNEL");
  bool ran = false;
  std::vector<TServiceTableEntry> table = {
      {"X", [&](const std::vector<std::string>&) { ran = true; }}};
  EXPECT_EQ(StartServiceCtrlDispatcher(table), ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  ::setenv("ZENTA_SERVICE_CHANNEL", "/nonexistent/zenta/x.sock", 1);
  EXPECT_EQ(StartServiceCtrlDispatcher(table), ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  ::unsetenv("ZENTA_SERVICE_CHANNEL");
  EXPECT_FALSE(ran);
  EXPECT_EQ(SysErrorMessage(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT),
            "The service process could not connect to the service controller.");
  // Without a running dispatcher there is nothing to register with or report to.
  TServiceStatusHandlePtr handle;
  EXPECT_EQ(RegisterServiceCtrlHandler(
                "X", [](uint32_t) {}, handle),
            ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(SetServiceStatus(handle, TServiceStatus()), ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace zenta::svc::test
