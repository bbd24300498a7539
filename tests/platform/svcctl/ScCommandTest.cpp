// The real zentactl sc against the test service: output layout, failure
// texts and exit codes, and the foreground run that systemd uses.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <tuple>

#include "platform/core/Win32Error.h"
#include "platform/store/EventLogStore.h"
#include "tests/platform/svcctl/ServiceTestSupport.h"
#include "tests/support/NotifySocket.h"

namespace zenta::svc::test {
namespace {

using namespace zenta::win32;

// Runs zentactl sc and compares its output, error text and exit code with fixed Windows-style
// text. Tests set up services with Install or CreateService, call Sc for commands that end by
// themselves, and use TChild where the command must stay in the foreground while the test waits or
// sends signals. What the service process itself saw is read back with Record, and waits for a
// state or for the controller's end stand between steps that would otherwise race. ScRunNotify
// adds a notify socket, so that the messages meant for systemd can be checked in their order of
// arrival.
class ScCommand : public TServiceTest {
 protected:
  // Gives the text after the STATE label up to the end of its line, such as "4  RUNNING", or ""
  // when the output has no such line. The label is 29 characters long (8 spaces, a 19-character
  // name column, a colon and a space), so the 29 in the offsets must change together with the
  // layout.
  static std::string StateLine(const TRunResult& r) {
    size_t at = r.Out.find("        STATE              : ");
    return at == std::string::npos ? "" : r.Out.substr(at + 29, r.Out.find('\n', at) - at - 29);
  }
};

// Compares the whole output, so spacing and blank lines count as well. A service that was never
// started reports 1077 as its exit code, not 0, which tells it apart from one that ran and stopped
// cleanly.
TEST_F(ScCommand, QueryOfANeverStartedServiceHasTheWindowsLayout) {
  Install("SvcTest");
  TRunResult r = Sc({"query", "SvcTest"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out,
            "\n"
            "SERVICE_NAME: SvcTest\n"
            "        TYPE               : 10  WIN32_OWN_PROCESS\n"
            "        STATE              : 1  STOPPED\n"
            "                                (NOT_STOPPABLE, NOT_PAUSABLE, IGNORES_SHUTDOWN)\n"
            "        WIN32_EXIT_CODE    : 1077  (0x435)\n"
            "        SERVICE_EXIT_CODE  : 0  (0x0)\n"
            "        CHECKPOINT         : 0x0\n"
            "        WAIT_HINT          : 0x0\n"
            "\n");
  EXPECT_EQ(r.Err, "");
}

TEST_F(ScCommand, QueryShowsEveryState) {
  // The service stays in STOP_PENDING until this file exists. That makes the short-lived state
  // last long enough for two separate commands to see it.
  std::string releaseStop = StateDir() + "/release-stop";
  auto service = Install("SvcTest", "--hold-stop " + releaseStop);
  TRunResult r = Sc({"start", "SvcTest", "one", "two"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // The service runs on while sc start prints, so either state is correct here. The exact state is
  // only asserted after WaitForState.
  EXPECT_TRUE(StateLine(r) == "2  START_PENDING" || StateLine(r) == "4  RUNNING") << r.Out;
  EXPECT_NE(r.Out.find("        PID                : "), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("        FLAGS              : \n"), std::string::npos) << r.Out;
  ASSERT_TRUE(WaitForState(*service, SERVICE_RUNNING));
  // The service's main function gets the service name as its first argument, followed by the
  // arguments given to sc start.
  EXPECT_NE(Record("SvcTest").find("main SvcTest one two\n"), std::string::npos);

  r = Sc({"query", "SvcTest"});
  EXPECT_EQ(StateLine(r), "4  RUNNING");
  EXPECT_NE(r.Out.find("                                (STOPPABLE, PAUSABLE, ACCEPTS_SHUTDOWN)\n"),
            std::string::npos)
      << r.Out;
  EXPECT_EQ(r.Out.find("PID"), std::string::npos);  // query, not queryex

  r = Sc({"pause", "SvcTest"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // The answer is what the service reported first after the control, which may be the pending
  // state or already the final one.
  EXPECT_TRUE(StateLine(r) == "6  PAUSE_PENDING" || StateLine(r) == "7  PAUSED") << r.Out;
  ASSERT_TRUE(WaitForState(*service, SERVICE_PAUSED));
  EXPECT_EQ(StateLine(Sc({"query", "SvcTest"})), "7  PAUSED");

  r = Sc({"continue", "SvcTest"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  ASSERT_TRUE(WaitForState(*service, SERVICE_RUNNING));
  r = Sc({"interrogate", "SvcTest"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(StateLine(r), "4  RUNNING");

  r = Sc({"stop", "SvcTest"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // Only one state is right here, unlike after start and pause: the held stop cannot finish before
  // the release file is written.
  EXPECT_EQ(StateLine(r), "3  STOP_PENDING");
  r = Sc({"queryex", "SvcTest"});
  EXPECT_EQ(StateLine(r), "3  STOP_PENDING");
  // 0x1388 is 5000, the wait hint in milliseconds that the service reported with its pending stop.
  EXPECT_NE(r.Out.find("        WAIT_HINT          : 0x1388\n"), std::string::npos) << r.Out;
  // The process must still be alive for this comparison, because a stopped service reports process
  // id 0.
  EXPECT_NE(
      r.Out.find("        PID                : " + std::to_string(Status(*service).ProcessId)),
      std::string::npos)
      << r.Out;

  // Opening the stream creates the empty file, which is all the service waits for; good() makes
  // sure that it was created.
  ASSERT_TRUE(std::ofstream(releaseStop).good());
  // The query has to come after the controller's end, when the final STOPPED record is in place.
  ASSERT_TRUE(WaitForControllerEnd("SvcTest"));
  r = Sc({"query", "SvcTest"});
  EXPECT_EQ(StateLine(r), "1  STOPPED");
  // The clean end has replaced the 1077 of a service that was never started.
  EXPECT_NE(r.Out.find("        WIN32_EXIT_CODE    : 0  (0x0)\n"), std::string::npos) << r.Out;
}

TEST_F(ScCommand, QcPrintsTheConfiguration) {
  TServiceConfig c;
  c.StartType = SERVICE_AUTO_START;
  // The path has a space, so the quotes belong to the stored command line and must be printed
  // unchanged.
  c.BinaryPathName = "\"/opt/Zenta Client/ZentaClientService\" /ServiceName:Z1";
  c.Dependencies = {"Tcpip", "Dnscache"};
  c.ServiceStartName = "NT SERVICE\\Z1";
  c.DisplayName = "Zenta Kullanıcı Servisi";
  TScHandlePtr service;
  // Created through the API and not with Install, because the test needs full control over each
  // configured field.
  ASSERT_EQ(CreateService(*FManager, "Z1", c, "", SERVICE_ALL_ACCESS, service), 0u);
  TRunResult r = Sc({"qc", "Z1"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  // Further dependencies get a line of their own with an empty label. The group line keeps the
  // space after its colon although it has no value, and the tag is 0 because CreateService was not
  // asked for one.
  EXPECT_EQ(
      r.Out,
      "[SC] QueryServiceConfig SUCCESS\n"
      "\n"
      "SERVICE_NAME: Z1\n"
      "        TYPE               : 10  WIN32_OWN_PROCESS\n"
      "        START_TYPE         : 2   AUTO_START\n"
      "        ERROR_CONTROL      : 1   NORMAL\n"
      "        BINARY_PATH_NAME   : \"/opt/Zenta Client/ZentaClientService\" /ServiceName:Z1\n"
      "        LOAD_ORDER_GROUP   : \n"
      "        TAG                : 0\n"
      "        DISPLAY_NAME       : Zenta Kullanıcı Servisi\n"
      "        DEPENDENCIES       : Tcpip\n"
      "                           : Dnscache\n"
      "        SERVICE_START_NAME : NT SERVICE\\Z1\n");
}

TEST_F(ScCommand, AMissingServiceGivesThe1060Text) {
  // Pairs each command with the function named in its error text. The two query commands name the
  // enumeration call as well; the others fail in a plain OpenService.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"query", "Nope"}, "EnumQueryServicesStatus:OpenService"},
      {{"queryex", "Nope"}, "EnumQueryServicesStatus:OpenService"},
      {{"qc", "Nope"}, "OpenService"},
      {{"start", "Nope"}, "OpenService"},
      {{"stop", "Nope"}, "OpenService"},
      {{"pause", "Nope"}, "OpenService"},
      {{"continue", "Nope"}, "OpenService"},
      {{"interrogate", "Nope"}, "OpenService"},
      {{"delete", "Nope"}, "OpenService"},
      {{"run", "Nope"}, "OpenService"},
  };
  for (const auto& [args, function] : cases) {
    TRunResult r = Sc(args);
    EXPECT_EQ(r.ExitCode, 1) << args[0];
    // Compares the complete error text, including the blank line after the header and the one at
    // the end.
    EXPECT_EQ(r.Err, std::string("[SC] ") + function +
                         " FAILED 1060:\n\nThe specified service does not exist as an installed "
                         "service.\n\n")
        << args[0];
    EXPECT_EQ(r.Out, "") << args[0];
  }
}

TEST_F(ScCommand, RefusedRequestsPrintTheWindowsText) {
  auto service = Install("SvcTest");
  // This service was installed but never started, so the stop is refused with 1062 and not with
  // 1060.
  TRunResult r = Sc({"stop", "SvcTest"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, "[SC] ControlService FAILED 1062:\n\nThe service has not been started.\n\n");

  ASSERT_EQ(Sc({"start", "SvcTest"}).ExitCode, 0);
  // The refusal does not depend on how far the first start has come, so no wait for RUNNING is
  // needed in between.
  r = Sc({"start", "SvcTest"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err,
            "[SC] StartService FAILED 1056:\n\nAn instance of the service is already running.\n\n");
  ASSERT_EQ(Sc({"stop", "SvcTest"}).ExitCode, 0);
  ASSERT_TRUE(WaitForControllerEnd("SvcTest"));
}

// The service is not running, so its deletion takes effect at once and the following qc already
// fails with 1060. A running service would only be marked for deletion until it stops.
TEST_F(ScCommand, DeleteRemovesTheService) {
  Install("SvcTest");
  TRunResult r = Sc({"delete", "SvcTest"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, "[SC] DeleteService SUCCESS\n");
  r = Sc({"qc", "SvcTest"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_NE(r.Err.find("FAILED 1060:"), std::string::npos);
}

// Exit code 64 means that the command line itself was wrong, as opposed to 1 for a request that
// failed. Asking for help is no error and gives 0.
TEST_F(ScCommand, BadArgumentsAndRemoteServers) {
  EXPECT_EQ(Sc({}).ExitCode, 64);
  EXPECT_EQ(Sc({"frobnicate", "X"}).ExitCode, 64);
  EXPECT_EQ(Sc({"query"}).ExitCode, 64);
  // Only a start hands further arguments to the service; a stop with an extra one is refused.
  EXPECT_EQ(Sc({"stop", "X", "extra"}).ExitCode, 64);
  TRunResult help = Sc({"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_NE(help.Out.find("run NAME"), std::string::npos);
  // After C++ escaping the argument is \\faraway-host, the Windows form of a server name. It is
  // refused before any service is looked up, with 69 in place of the usual 1.
  TRunResult r = Sc({"\\\\faraway-host", "query", "X"});
  EXPECT_EQ(r.ExitCode, 69);
  EXPECT_EQ(r.Err, "[SC] OpenSCManager FAILED 53:\n\nThe network path was not found.\n\n");
}

TEST_F(ScCommand, RunStopsCleanlyOnAStopSignal) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    // Each signal gets a service of its own (SvcRun15 for SIGTERM, SvcRun2 for SIGINT on Linux),
    // so the second round cannot pass on the record left by the first.
    std::string name = "SvcRun" + std::to_string(sig);
    auto service = Install(name);
    TChild run({ZENTACTL_PATH, "sc", "run", name, "fg"}, StateDir(), "run");
    ASSERT_GT(run.Pid(), 0);
    // The signal must not come before the service runs, or the test would cover an interrupted
    // start and not a clean stop.
    ASSERT_TRUE(WaitForState(*service, SERVICE_RUNNING));
    ASSERT_EQ(::kill(run.Pid(), sig), 0);
    EXPECT_EQ(run.Wait(), 0) << run.Err();
    EXPECT_TRUE(WaitForControllerEnd(name));
    std::string record = Record(name);
    EXPECT_NE(record.find("main " + name + " fg\n"), std::string::npos) << record;
    // Control 1 is SERVICE_CONTROL_STOP: the signal reached the service as an ordinary stop
    // request. The space after the number keeps longer codes that begin with 1 from matching.
    EXPECT_NE(record.find("control 1 "), std::string::npos) << record;
    EXPECT_NE(record.find("dispatcher-returned 0"), std::string::npos) << record;
    // Started, then stopped: the last block shows the clean end.
    std::string out = run.Out();
    // sc run prints a status block more than once, so the search starts at the last SERVICE_NAME.
    // An earlier block must not satisfy the checks for the end.
    size_t last = out.rfind("SERVICE_NAME: ");
    ASSERT_NE(last, std::string::npos) << out;
    EXPECT_NE(out.find("STATE              : 1  STOPPED", last), std::string::npos) << out;
    EXPECT_NE(out.find("WIN32_EXIT_CODE    : 0  (0x0)", last), std::string::npos) << out;
  }
}

// A process that dies without reporting a stop gets 1067 (0x42b) as its exit code, and sc run
// passes the failure on as exit code 1.
TEST_F(ScCommand, RunFailsWhenTheServiceDies) {
  auto service = Install("SvcTest", "--die-running");
  TChild run({ZENTACTL_PATH, "sc", "run", "SvcTest"}, StateDir(), "run");
  EXPECT_EQ(run.Wait(), 1) << run.Err();
  EXPECT_TRUE(WaitForControllerEnd("SvcTest"));
  EXPECT_NE(run.Out().find("WIN32_EXIT_CODE    : 1067  (0x42b)"), std::string::npos) << run.Out();
}

// What sc run tells systemd, read from a socket standing in for the unit's.
class ScRunNotify : public ScCommand {
 protected:
  // The base goes first because the socket lies in StateDir(). The variable is set last, and the
  // zentactl started by a test inherits it. A failed ASSERT here skips the test body, but TearDown
  // still runs.
  void SetUp() override {
    ScCommand::SetUp();
    FSocket = std::make_unique<zenta::test::TNotifySocket>(StateDir() + "/notify");
    ASSERT_TRUE(FSocket->Ok());
    ::setenv("NOTIFY_SOCKET", FSocket->Path().c_str(), 1);
  }
  // Undoes SetUp in reverse order. Without the unsetenv, children of later tests would inherit the
  // path of a socket that is gone.
  void TearDown() override {
    ::unsetenv("NOTIFY_SOCKET");
    FSocket.reset();
    ScCommand::TearDown();
  }
  // Messages until one holds want (kept in Seen); false when none came in 30 s.
  bool WaitFor(const std::string& want, zenta::test::TNotifySocket::TMessage& m) {
    // The 30 s apply to each message, so the whole wait can take longer. Messages that do not
    // match are used up, which means that calls must ask for texts in the order in which they are
    // sent.
    while (FSocket->Receive(m, 30s)) {
      Seen.push_back(m.Text);
      if (m.Text.find(want) != std::string::npos) return true;
    }
    return false;
  }
  std::unique_ptr<zenta::test::TNotifySocket> FSocket;
  // Every message read by WaitFor in order of arrival, the matching ones included, for checks on
  // the whole sequence.
  std::vector<std::string> Seen;
};

// The held stop splits the end into two visible moments: STOPPING=1 when the signal arrives, and
// the stopped status only after the release file exists.
TEST_F(ScRunNotify, ReadyComesOnceTheServiceRunsAndStoppingWhenTheStopBegins) {
  std::string releaseStop = StateDir() + "/release-stop";
  auto service = Install("SvcNotify", "--hold-stop " + releaseStop);
  TChild run({ZENTACTL_PATH, "sc", "run", "SvcNotify"}, StateDir(), "run");
  zenta::test::TNotifySocket::TMessage m;
  ASSERT_TRUE(WaitFor("READY=1", m)) << run.Err();
  // State and readiness come in one message, so systemd never sees the unit ready with an older
  // status text.
  EXPECT_EQ(m.Text, "STATUS=Running\nREADY=1");
  EXPECT_EQ(m.Sender, run.Pid());  // the unit's main process
  EXPECT_EQ(Status(*service).CurrentState, SERVICE_RUNNING);

  ASSERT_EQ(::kill(run.Pid(), SIGTERM), 0);
  ASSERT_TRUE(WaitFor("STOPPING=1", m)) << run.Err();
  // Said as soon as the signal came, before the service (which holds its
  // stop) had stopped.
  ASSERT_TRUE(WaitForState(*service, SERVICE_STOP_PENDING));
  // Covers the messages read so far, up to STOPPING=1; the release file does not exist yet, so
  // none may announce the end.
  for (const auto& text : Seen)
    EXPECT_EQ(text.find("STATUS=The service stopped"), std::string::npos);
  ASSERT_TRUE(std::ofstream(releaseStop).good());
  ASSERT_TRUE(WaitFor("STATUS=The service stopped", m)) << run.Err();
  EXPECT_EQ(run.Wait(), 0) << run.Err();
  size_t readies = 0, stoppings = 0;
  std::vector<std::string> statuses;
  for (const auto& text : Seen) {
    // The comparison adds 1 for a message that holds the text and 0 otherwise.
    readies += text.find("READY=1") != std::string::npos;
    stoppings += text.find("STOPPING=1") != std::string::npos;
    // Cuts the status out of its message: "STATUS=Running\nREADY=1" gives "STATUS=Running".
    // Without a line break the count is huge and substr stops at the end of the text.
    if (size_t at = text.find("STATUS="); at != std::string::npos)
      statuses.push_back(text.substr(at, text.find('\n', at) - at));
  }
  EXPECT_EQ(readies, 1u);
  EXPECT_EQ(stoppings, 1u);
  // Each state is told once.
  for (size_t i = 1; i < statuses.size(); ++i) EXPECT_NE(statuses[i], statuses[i - 1]);
}

TEST_F(ScRunNotify, AFailedStartIsNeverReadyAndSaysWhy) {
  Install("SvcFail", "--fail-start");
  TChild run({ZENTACTL_PATH, "sc", "run", "SvcFail"}, StateDir(), "run");
  // The messages are read only after the process has ended; they wait in the socket until then.
  EXPECT_EQ(run.Wait(), 1);
  zenta::test::TNotifySocket::TMessage m;
  // 1066 says that the service gave an error code of its own, and 42 is that code. This message is
  // the last one expected, so Seen then holds what came before it for the READY check.
  ASSERT_TRUE(WaitFor("STATUS=The service stopped with code 1066 (42)", m)) << run.Err();
  for (const auto& text : Seen) EXPECT_EQ(text.find("READY=1"), std::string::npos) << text;
  EXPECT_NE(run.Err().find("[SC] sc run: the service stopped with code 1066 (42)"),
            std::string::npos)
      << run.Err();
}

TEST_F(ScRunNotify, AFailedRunShowsTheErrorEntriesOfThisStartOnly) {
  Install("SvcFail", "--fail-start --log-error this-start-failed");
  // An error of the same service from an hour ago, and one of another source.
  auto now = std::chrono::system_clock::now();
  // Each entry fails exactly one condition. The old one has the right source but lies an hour
  // before the start; the foreign one is dated an hour ahead, so that only its source can exclude
  // it.
  for (auto [source, text, when] :
       {std::tuple{"SvcFail", "an-old-failure", now - std::chrono::hours(1)},
        std::tuple{"Other", "another-source", now + std::chrono::hours(1)}}) {
    TEventLogEntry e;
    e.Source = source;
    e.EventType = EVENTLOG_ERROR_TYPE;
    e.Message = text;
    e.TimeWritten = when;
    ASSERT_EQ(EventLogStore()->Append(e), 0u);
  }
  TChild run({ZENTACTL_PATH, "sc", "run", "SvcFail"}, StateDir(), "run");
  EXPECT_EQ(run.Wait(), 1);
  std::string err = run.Err();
  // The entry's text must follow directly after the message for the exit code, on a line of its
  // own.
  EXPECT_NE(err.find("service-specific error code.\nthis-start-failed\n"), std::string::npos)
      << err;
  EXPECT_EQ(err.find("an-old-failure"), std::string::npos) << err;
  EXPECT_EQ(err.find("another-source"), std::string::npos) << err;
}

TEST_F(ScRunNotify, AStateFolderItCannotUseFailsTheRunWithoutARestart) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another account";
  std::string other = StateDir() + "/other";
  ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
  ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
  ::setenv("ZENTA_STATE_DIR", other.c_str(), 1);
  // No service named Any is installed: the state folder is checked before the service is looked
  // up, or the error would be 1060.
  TChild run({ZENTACTL_PATH, "sc", "run", "Any"}, StateDir(), "run");
  // The result is kept and the variable put back before the checks, because a failed ASSERT would
  // leave the test with the wrong folder still set.
  int rc = run.Wait();
  ::setenv("ZENTA_STATE_DIR", StateDir().c_str(), 1);
  EXPECT_EQ(rc, 77);  // the unit's RestartPreventExitStatus
  const std::string text = "The state folder " + other + " is owned by another user or is a link.";
  EXPECT_EQ(run.Err(), "zentactl sc run: " + text + "\n");
  zenta::test::TNotifySocket::TMessage m;
  ASSERT_TRUE(WaitFor("STATUS=", m));
  // The same sentence goes to the error output and to systemd. Comparing the whole message also
  // shows that no READY=1 comes with it.
  EXPECT_EQ(m.Text, "STATUS=" + text);
}

TEST_F(ScCommand, ExportUnitWritesTheShippedUnitForTheInstalledService) {
  TServiceConfig c;
  c.BinaryPathName = "/usr/lib/zenta/ZentaClientService";
  c.DisplayName = "Zenta Kullanıcı Servisi";
  TScHandlePtr service;
  ASSERT_EQ(
      CreateService(*FManager, "ZentaDesktopClientWService", c, "", SERVICE_ALL_ACCESS, service),
      0u);
  TRunResult r =
      Sc({"export-unit", "--zentactl", "/usr/lib/zenta/zentactl", "ZentaDesktopClientWService"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // The generated text must equal the shipped unit byte for byte, so a change to either one has to
  // be made in both.
  EXPECT_EQ(r.Out, ReadWholeFile(ZENTA_SHIPPED_UNIT));

  // Odd names are quoted so that systemd runs exactly this service.
  ASSERT_EQ(CreateService(*FManager, "Odd %n $HOME \"x\"", c, "", SERVICE_ALL_ACCESS, service), 0u);
  r = Sc({"export-unit", "Odd %n $HOME \"x\""});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // In a unit, % starts a specifier and $ a variable, so both are doubled, and the quotes inside
  // the name get a backslash. Without --zentactl the command names the running program's own path.
  EXPECT_NE(r.Out.find("ExecStart=\"" + std::string(ZENTACTL_PATH) +
                       "\" sc run --settings /etc/zenta/registry.d \"Odd %%n $$HOME \\\"x\\\"\"\n"),
            std::string::npos)
      << r.Out;

  EXPECT_EQ(Sc({"export-unit", "Nope"}).ExitCode, 1);
  // The service exists in this call and the next, so only the option can be at fault: a relative
  // program path here, a user name with a space there. Both count as wrong usage, unlike the
  // missing service above.
  EXPECT_EQ(
      Sc({"export-unit", "--zentactl", "relative/zentactl", "ZentaDesktopClientWService"}).ExitCode,
      64);
  EXPECT_EQ(Sc({"export-unit", "--user", "a b", "ZentaDesktopClientWService"}).ExitCode, 64);
}

// Under systemd the unit decides when the service starts and as whom: sc qc
// shows the unit's User= and whether it is enabled, disabled or masked.
TEST_F(ScCommand, QcShowsTheStartTypeAndAccountOfTheSystemdUnit) {
  TServiceConfig c;
  // Start type and account differ from what the unit will say, so the later checks can tell which
  // source qc used.
  c.StartType = SERVICE_DEMAND_START;
  c.BinaryPathName = "/usr/lib/zenta/ZentaClientService";
  c.ServiceStartName = "NT SERVICE\\Z1";
  TScHandlePtr service;
  ASSERT_EQ(CreateService(*FManager, "Z1", c, "", SERVICE_ALL_ACCESS, service), 0u);
  // The first folder takes precedence over the second, as /etc does over /lib for systemd.
  const std::string etc = StateDir() + "/etc-units", lib = StateDir() + "/lib-units";
  ASSERT_EQ(::mkdir(etc.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(lib.c_str(), 0755), 0);
  ::setenv("SYSTEMD_UNIT_PATH", (etc + ":" + lib).c_str(), 1);
  // Returns the whole line that begins with the field, label included, or an empty string when the
  // field is not printed.
  auto line = [](const std::string& out, const std::string& field) {
    size_t at = out.find("        " + field);
    return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
  };
  // No unit: the service record.
  TRunResult r = Sc({"qc", "Z1"});
  EXPECT_EQ(line(r.Out, "START_TYPE"), "        START_TYPE         : 3   DEMAND_START");
  EXPECT_EQ(line(r.Out, "SERVICE_START_NAME"), "        SERVICE_START_NAME : NT SERVICE\\Z1");
  // The unit comes from export-unit itself, so the test also shows that qc recognises what that
  // command writes.
  r = Sc({"export-unit", "--zentactl", "/usr/lib/zenta/zentactl", "--user", "zenta", "Z1"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  std::ofstream(lib + "/zenta-z1.service") << r.Out;
  // Another service's unit says nothing about this one.
  std::ofstream(lib + "/other.service") << "[Service]\nExecStart=/x sc run \"Z2\"\nUser=bob\n";
  struct Case {
    std::string setUp;  // "", "enable", "mask"
    std::string startType, unitState;
  };
  // The cases build on each other and nothing is undone in between: the last one has both the
  // enabling link and the mask, and the mask must win.
  const Case cases[] = {
      {"", "3   DEMAND_START", "disabled"},
      {"enable", "2   AUTO_START", "enabled"},
      {"mask", "4   DISABLED", "masked"},
  };
  for (const Case& k : cases) {
    if (k.setUp == "enable") {
      ASSERT_EQ(::mkdir((etc + "/multi-user.target.wants").c_str(), 0755), 0);
      // A link in the target's wants folder is what enabling a unit amounts to.
      ASSERT_EQ(::symlink((lib + "/zenta-z1.service").c_str(),
                          (etc + "/multi-user.target.wants/zenta-z1.service").c_str()),
                0);
    } else if (k.setUp == "mask") {
      // A link to /dev/null in the first folder masks the unit of the same name in the second.
      ASSERT_EQ(::symlink("/dev/null", (etc + "/zenta-z1.service").c_str()), 0);
    }
    r = Sc({"qc", "Z1"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(line(r.Out, "START_TYPE"), "        START_TYPE         : " + k.startType) << r.Out;
    // The account stays that of the unit in all three cases, even while the mask hides it.
    EXPECT_EQ(line(r.Out, "SERVICE_START_NAME"), "        SERVICE_START_NAME : zenta") << r.Out;
    EXPECT_NE(line(r.Out, "SYSTEMD_UNIT").find("zenta-z1.service  (" + k.unitState + ";"),
              std::string::npos)
        << r.Out;
  }
  ::unsetenv("SYSTEMD_UNIT_PATH");
}

}  // namespace
}  // namespace zenta::svc::test
