// zentactl update against the real service, installed and started in a
// temporary state directory, and against a loopback server that answers
// what the service never would.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/core/SysUtils.h"
#include "tests/platform/store/TestStateDir.h"
#include "tests/support/FreePort.h"
#include "tests/support/TestHTTPServer.h"
#include "tests/webservice/HttpClient.h"
#include "webservice/ClientWebServiceIntf.h"
#include "webservice/SoapCall.h"

using namespace zenta;
using namespace zenta::test;
using namespace std::chrono_literals;

namespace {

const std::string kExe = ZENTA_SERVICE_EXE;
const std::string kCtl = ZENTACTL_EXE;
// Must be the name under which `kExe /install` registers the service. The `sc` calls here pass it,
// and the expected messages about a missing or stopped service are built from it.
const std::string kSvc = "ZentaDesktopClientWService";

// Gives each test a state directory and runs zentactl there as a separate process, so the tests
// see only exit codes, output and what the service reports. A test that needs the service calls
// InstallAndStart, or Install and then Start. SetStatus relies on the port that InstallAndStart
// records in FPort, so it has to come later. A watch started with StartWatch runs beside the test,
// which changes the status under it and then collects its exit code with WaitExit.
class ZentactlUpdate : public TStateDirTest {
 protected:
  void SetUp() override {
    TStateDirTest::SetUp();
    // Set before the first program is started, because a child process gets a copy of the
    // environment at the moment it is created.
    setenv("ZENTA_SERVICE_ACCOUNTS", "off", 1);
  }
  void TearDown() override {
    // Tests that use only the loopback server or check arguments install nothing. Without the flag
    // they could poll here for the whole 10 s. Stopping is requested first and then waited for, so
    // that the base class's TearDown does not run under a live service. A timeout is ignored and
    // the teardown goes on.
    if (FInstalled) {
      Ctl({"sc", "stop", kSvc});
      WaitState("STOPPED", 10s);
    }
    TStateDirTest::TearDown();
  }
  // Takes the arguments by value because it puts the program's path in front of them. Failure is
  // not checked here: the caller gets ExitCode, Out and Err and judges them.
  TProcessResult Ctl(std::vector<std::string> args) {
    args.insert(args.begin(), kCtl);
    return RunProgram(args, StateDir());
  }
  // The two insertions stack up: `{"status"}` becomes `{"update", "status"}` here and `{kCtl,
  // "update", "status"}` in Ctl.
  TProcessResult Update(std::vector<std::string> args) {
    args.insert(args.begin(), "update");
    return Ctl(args);
  }
  // Polls `sc query` every 50 ms and looks for the state as plain text in its output, so the
  // argument must match the printed spacing, as in "4  RUNNING" with two blanks. The deadline is
  // looked at only between queries, so a slow query can overrun it.
  bool WaitState(const std::string& state, std::chrono::seconds timeout = 20s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (Ctl({"sc", "query", kSvc}).Out.find(state) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // ASSERT_ macros return from the function they stand in, which is why this helper and Start are
  // void. Port "0" lets the system choose the port. FPort is not set here, so SetStatus cannot
  // reach a service installed by this call alone.
  void Install(const std::string& port) {
    auto r = RunProgram({kExe, "/install", "/silent", "/Port=" + port}, StateDir());
    ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    // Reached only after a successful install, so TearDown does not try to stop a service that was
    // never registered.
    FInstalled = true;
  }
  void Start() {
    auto r = Ctl({"sc", "start", kSvc});
    ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    ASSERT_TRUE(WaitState("4  RUNNING"));
  }
  void InstallAndStart() {
    FPort = FreePort();
    Install(std::to_string(FPort));
    Start();
  }
  // Hands the status to the service as a desktop application would.
  void SetStatus(const TUpdateStatus& status) {
    const TInvokableInterface& intf = ClientWebServiceInterface();
    const TSoapOperation& op = *intf.FindOperation("SetUpdateParams");
    // The operation takes one argument, an object. The TSoapValue owns it through a unique_ptr, so
    // a copy is handed over and the caller can go on changing its own status for the next call.
    std::vector<TSoapValue> args(1);
    auto value = std::make_unique<TUpdateStatus>();
    TUpdateStatus::CopyObject(status, *value);
    args[0].Owned = std::move(value);
    auto r = Http("POST", "http://127.0.0.1:" + std::to_string(FPort) + "/soap/IClientWebService",
                  soap::BuildRequest(intf, op, args),
                  {"Content-Type: text/xml", "SOAPAction: \"" + intf.SoapAction(op) + "\""});
    ASSERT_EQ(r.Status, 200) << r.Body;
    TSoapValue result;
    soap::ReadResponse(r.Body, intf, op, args, result);
    // HTTP 200 alone does not mean the status was taken: the operation returns a boolean, and the
    // service answers false when it refuses a value, such as the relative folder in the schedule
    // test.
    ASSERT_TRUE(result.Value.AsBoolean());
  }
  // Starts "zentactl update watch" (bounded by 60 s) with its output in files.
  pid_t StartWatch() {
    // The child points its stdout and stderr at the two files and then becomes `timeout`, so a
    // watch that never ends is killed after 60 s and WaitExit still returns. The caller must pass
    // the pid to WaitExit, which reaps the child. If the exec fails, `_exit` leaves without
    // running the test process's exit handlers, and the code is 127.
    pid_t pid = ::fork();
    if (pid == 0) {
      // O_TRUNC takes effect only once the child runs. Until then the parent can still read the
      // output of an earlier watch.
      int out = ::open((StateDir() + "/watch.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = ::open((StateDir() + "/watch.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::execl("/usr/bin/timeout", "timeout", "60", kCtl.c_str(), "update", "watch", nullptr);
      ::_exit(127);
    }
    return pid;
  }
  // Waits until the watch's output holds needle (at most 20 s).
  bool WatchShows(const std::string& needle, size_t times = 1) {
    // Rereads the whole file on each round, because the watch is still appending to it. A needle
    // that ends in "\n" matches only a line that ends exactly there, so it also proves that
    // nothing follows the text.
    auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      std::string out = ReadWholeFile(StateDir() + "/watch.out");
      size_t n = 0;
      for (size_t at = out.find(needle); at != std::string::npos; at = out.find(needle, at + 1))
        ++n;
      if (n >= times) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  int WaitExit(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Death by a signal is mapped as a shell does it, so it cannot pass for a normal 0 or 1:
    // SIGKILL, number 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  bool FInstalled = false;
  uint16_t FPort = 0;
};

// A download half-way through its first file.
void MakeDownloading(TUpdateStatus& s) {
  // Sizes are in bytes, and `n << 20` is n MiB: the file stands at 1 of 5 MiB and the total at 3
  // of 20 MiB, which is the 15% in the expected lines. The error fields are not touched, so a
  // status that held an error keeps it until the caller clears it.
  s.SetVersion("17.05a");
  s.SetState(TUpdateState::Downloading);
  s.SetFamilyCode("A");
  s.SetDownloadPath("/srv/zenta/media");
  s.SetCurrentFile("setup.exe");
  s.SetCurrentFileSize(5u << 20);
  s.SetCurrentFileDownload(1u << 20);
  s.SetTotalSize(20u << 20);
  s.SetTotalDownloaded(3u << 20);
  s.SetDownloadSchedule("");
}

// Compared as a whole with the output of `status --json`, so the order of the fields, the
// indentation and the final newline all count. 1899-12-30 is day zero of OLE-style dates, the
// value of a date that was never set.
const char* const FreshStatusJSON = R"({
  "Version": "",
  "State": "Unknown",
  "ClaimCode": 0,
  "ClaimedBy": "",
  "CurrentFileDownload": 0,
  "CurrentFileSize": 0,
  "CurrentFile": "",
  "TotalDownloaded": 0,
  "TotalSize": 0,
  "DownloadSchedule": "",
  "InstallSchedule": "",
  "InstallAfterDownload": false,
  "DownloadPath": "",
  "FamilyCode": "",
  "MAGDate": "1899-12-30T00:00:00",
  "InstallLoginInfo": "",
  "ErrorCode": 0,
  "ErrorText": ""
}
)";

}  // namespace

// No service is installed here, yet 64 (EX_USAGE) is expected and not the 69 of a missing service.
// The arguments therefore have to be checked before the service is looked up.
TEST_F(ZentactlUpdate, BadArgumentsAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  // The moments fail for different reasons: "tomorrow" has the wrong form, February has no 30th,
  // and the last one has a blank where the "T" belongs. The folder case carries a raw escape byte,
  // which is refused before it could reach the service or the terminal.
  const Case cases[] = {
      {{}, "a command is needed"},
      {{"install"}, "unknown command"},
      {{"watch", "--json"}, "takes no option \"--json\""},
      {{"status", "--at", "2030-01-01T02:00"}, "takes no option \"--at\""},
      {{"schedule"}, "needs --at, --family or --folder"},
      {{"schedule", "--at"}, "needs a value"},
      {{"schedule", "--at", "tomorrow"}, "is no moment"},
      {{"schedule", "--at", "2030-02-30T10:00"}, "is no moment"},
      {{"schedule", "--at", "2030-01-01 10:00"}, "is no moment"},
      {{"schedule", "--family", "A B"}, "product group codes"},
      {{"schedule", "--folder", "/srv/\x1b[2J"}, "without control characters"},
      {{"status", "--url", "ftp://127.0.0.1/"}, "http:// or https://"},
      {{"status", "--url", "http://127.0.0.1/a b"}, "http:// or https://"},
      {{"status", "Svc", "--url", "http://127.0.0.1:1/"}, "not both"},
      {{"status", "Svc", "Other"}, "unexpected argument \"Other\""},
      {{"versions", "Svc", "17.05a", "x"}, "unexpected argument \"x\""},
      {{"status", "--timeout", "0"}, "whole seconds"},
  };
  for (const auto& c : cases) {
    auto r = Update(c.args);
    EXPECT_EQ(r.ExitCode, 64) << JoinStrings(c.args, " ");
    EXPECT_NE(r.Err.find(c.err), std::string::npos) << JoinStrings(c.args, " ") << " -> " << r.Err;
    EXPECT_EQ(r.Out, "");
  }
  auto help = Update({"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_NE(help.Out.find("zentactl update watch [NAME]"), std::string::npos);
  EXPECT_NE(Ctl({"--help"}).Out.find("update "), std::string::npos);
}

// Takes one service through its states in order: not installed, installed but stopped, running on
// an unknown port, paused. The checks depend on that order, so a new one must go where its state
// holds. 69 is EX_UNAVAILABLE and 78 is EX_CONFIG.
TEST_F(ZentactlUpdate, AServiceThatCannotAnswerIsNamedWithItsReason) {
  struct Case {
    const char* when;
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  };
  auto check = [&](const Case& c) {
    auto r = Update(c.args);
    EXPECT_EQ(r.ExitCode, c.exitCode) << c.when << ": " << r.Err;
    EXPECT_NE(r.Err.find(c.err), std::string::npos) << c.when << ": " << r.Err;
    // Exactly one newline means the reason is a single line, with no usage text or second message
    // after it.
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << c.when << ": " << r.Err;
    EXPECT_EQ(r.Out, "") << c.when;
  };
  check({"not installed", {"status"}, 69, "the service " + kSvc + " is not installed"});
  check({"not installed", {"watch", "Other"}, 69, "the service Other is not installed"});
  // The URL is given without a path, and the expected message shows that zentactl adds the
  // service's SOAP path itself.
  const std::string closed = std::to_string(FreePort());
  check({"nothing listens",
         {"status", "--url", "http://127.0.0.1:" + closed},
         69,
         "nothing answers at http://127.0.0.1:" + closed + "/soap/IClientWebService"});

  // With port 0 the configuration does not tell which port the running service got. This is what
  // the later "(Port 0); give --url" check needs.
  Install("0");
  // No unit runs it: its own command; under the package's unit: systemctl.
  const std::string units = StateDir() + "/units";
  std::filesystem::create_directories(units);
  // The directory is still empty, so the first check finds no unit and the hint names zentactl.
  // Once zenta.service is written there, the hint changes to systemctl with the unit's name.
  setenv("ZENTA_SYSTEMD_UNIT_DIR", units.c_str(), 1);
  check({"installed, not started",
         {"status"},
         69,
         "is not running; start it with \"zentactl sc start " + kSvc + "\"\n"});
  // The stream is a temporary, destroyed at the end of this statement. The file is therefore
  // flushed and closed before the next check starts zentactl.
  std::ofstream(units + "/zenta.service")
      << "[Service]\nExecStart=\"/usr/lib/zenta/zentactl\" sc run \"" << kSvc << "\"\n";
  check({"stopped under the package's unit",
         {"status"},
         69,
         "is not running; start it with \"systemctl start zenta\"\n"});
  // The variable belongs to the whole test process, so it is removed before the service is started
  // and does not leak into later tests.
  unsetenv("ZENTA_SYSTEMD_UNIT_DIR");
  Start();
  check({"port chosen by the system", {"cancel"}, 78, "(Port 0); give --url"});
  ASSERT_EQ(Ctl({"sc", "pause", kSvc}).ExitCode, 0);
  ASSERT_TRUE(WaitState("7  PAUSED"));
  check({"paused", {"status"}, 69, "is paused"});
}

// The loopback server gives answers that arrive but are no valid reply, which must end in 76
// (EX_PROTOCOL), and one that never completes, which must end in 75 (EX_TEMPFAIL), a failure worth
// retrying.
TEST_F(ZentactlUpdate, AnswersThatAreNotTheOperationsAreRefused) {
  TTestHTTPServer server;
  TTestResource fault;
  fault.Status = 500;
  fault.Reason = "Internal Server Error";
  // The fault text mixes a non-ASCII letter with an escape byte. The message must keep the letter
  // and print the byte as the four characters \x1B.
  fault.Body =
      "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
      "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
      "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
      "<faultstring>Sunucu hatası \x1b[31m</faultstring></SOAP-ENV:Fault>"
      "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
  server.Set("/fault", fault);
  TTestResource page;
  page.Body = "<html>welcome</html>";
  server.Set("/page", page);
  // A well-formed envelope that answers a different operation. `cancel` waits for
  // UpdateCheckResponse, so a VersionInfoResponse must be refused although the SOAP around it is
  // correct.
  TTestResource other = page;
  other.Body =
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<SOAP-ENV:Body><NS1:VersionInfoResponse xmlns:NS1=\"urn:ClientWebServiceIntf-"
      "IClientWebService\"/></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  server.Set("/other", other);
  TTestResource stall;
  stall.Body = std::string(1000, 'x');
  // The body promises 1000 bytes but stalls at byte 0, so only the client's own `--timeout 1` can
  // end the call.
  stall.StallAfter = 0;
  server.Set("/stall", stall);

  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  };
  const Case cases[] = {
      {{"status", "--url", server.URL("/fault")},
       76,
       "the service answered with a SOAP fault: Sunucu hatası \\x1B[31m"},
      {{"status", "--url", server.URL("/page")}, 76, "not a SOAP 1.1 envelope"},
      {{"status", "--url", server.URL("/missing")}, 76, "answered HTTP status 404"},
      {{"cancel", "--url", server.URL("/other")}, 76, "holds no 'UpdateCheckResponse'"},
      {{"status", "--url", server.URL("/stall"), "--timeout", "1"},
       75,
       "no answer from " + server.URL("/stall") + " within 1 s"},
  };
  for (const auto& c : cases) {
    auto r = Update(c.args);
    // `args[2]` is the URL: each case starts with the command and `--url`, and a new case must
    // keep that order to be named correctly in a failure.
    EXPECT_EQ(r.ExitCode, c.exitCode) << c.args[2] << ": " << r.Err;
    EXPECT_NE(r.Err.find(c.err), std::string::npos) << c.args[2] << ": " << r.Err;
    EXPECT_EQ(r.Out, "");
  }
}

TEST_F(ZentactlUpdate, StatusShowsTheEnginesStatusAsTextAndJSON) {
  InstallAndStart();
  auto text = Update({"status"});
  ASSERT_EQ(text.ExitCode, 0) << text.Err;
  EXPECT_EQ(text.Out,
            "State:                  Unknown\n"
            "Version found:          none\n"
            "Family:                 none\n"
            "Download schedule:      none\n"
            "Install schedule:       none\n"
            "Install after download: no\n"
            "Download folder:        none\n"
            "Error code:             0\n"
            "Error text:             none\n");
  // Names the service explicitly, where the call above leaves the name out; both must reach the
  // same one.
  auto json = Update({"status", kSvc, "--json"});
  ASSERT_EQ(json.ExitCode, 0) << json.Err;
  EXPECT_EQ(json.Out, FreshStatusJSON);
}

TEST_F(ZentactlUpdate, ScheduleAndCancelHandTheirValuesToTheService) {
  InstallAndStart();
  // Without a family a schedule would fetch nothing: refused, nothing set.
  auto refused = Update({"schedule", "--at", "2030-01-01T02:00"});
  // The status is read back afterwards because an exit code of 78 alone would not prove that the
  // schedule was left unset.
  EXPECT_EQ(refused.ExitCode, 78);
  EXPECT_EQ(refused.Err,
            "zentactl update: no product family is set, so a download would fetch nothing; give "
            "the site's family with --family CODES (for example --family A)\n");
  EXPECT_NE(Update({"status", "--json"}).Out.find("\"DownloadSchedule\": \"\""),
            std::string::npos);
  // The values are checked twice: in the command's own output, and through a separate `status`
  // call that shows the service itself holds them.
  auto r = Update(
      {"schedule", "--at", "2030-01-01T02:00", "--family", "AB", "--folder", "/srv/zenta/media"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_NE(r.Out.find("Download schedule:      2030-01-01T02:00\n"), std::string::npos) << r.Out;
  auto json = Update({"status", "--json"}).Out;
  EXPECT_NE(json.find("\"DownloadSchedule\": \"2030-01-01T02:00\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"FamilyCode\": \"AB\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"DownloadPath\": \"/srv/zenta/media\""), std::string::npos) << json;

  // Only what was asked changes.
  r = Update({"schedule", "--at", "none"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  json = Update({"status", "--json"}).Out;
  EXPECT_NE(json.find("\"DownloadSchedule\": \"\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"FamilyCode\": \"AB\""), std::string::npos) << json;

  // A folder the service refuses: it answers false and keeps its own.
  r = Update({"schedule", "--folder", "media"});
  // The relative folder passes zentactl's argument check and is turned down by the service, so the
  // code is 70 (EX_SOFTWARE) and not the 64 of a usage error.
  EXPECT_EQ(r.ExitCode, 70);
  EXPECT_EQ(r.Err,
            "zentactl update: the service answered that SetUpdateParams failed; its event log says "
            "why (zentactl eventlog list --type error)\n");
  EXPECT_NE(Update({"status", "--json"}).Out.find("\"DownloadPath\": \"/srv/zenta/media\""),
            std::string::npos);

  r = Update({"cancel"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_NE(r.Out.find("State:                  Canceling\n"), std::string::npos) << r.Out;
}

TEST_F(ZentactlUpdate, VersionsWithoutAListSaysSo) {
  InstallAndStart();
  auto all = Update({"versions"});
  EXPECT_EQ(all.ExitCode, 1);
  EXPECT_EQ(all.Err, "zentactl update: the service has no version list yet\n");
  auto one = Update({"versions", "17.05a"});
  EXPECT_EQ(one.ExitCode, 1);
  EXPECT_NE(one.Err.find("has no version 17.05a"), std::string::npos) << one.Err;
}

TEST_F(ZentactlUpdate, WatchWritesALinePerSecondUntilTheDownloadCompletes) {
  InstallAndStart();
  TUpdateStatus s;
  MakeDownloading(s);
  // Set after MakeDownloading, which sets the state to Downloading and clears the schedule. The
  // status must also be in the service before the watch starts, since a watch that finds nothing
  // running or scheduled ends at once with 1.
  s.SetState(TUpdateState::DownloadScheduled);
  s.SetDownloadSchedule("2030-01-01T02:00");
  SetStatus(s);
  pid_t watch = StartWatch();
  EXPECT_TRUE(WatchShows("Waiting for the download of 17.05a scheduled at 2030-01-01T02:00\n"));
  MakeDownloading(s);
  SetStatus(s);
  const std::string line =
      "Downloading setup.exe 1.0 MiB of 5.0 MiB, total 3.0 MiB of 20.0 MiB (15%)";
  // The counters stand still, so the same line must come twice: the watch writes on each round and
  // not only on a change. The newline straight after "(15%)" shows that no rate or time left is
  // printed without progress.
  EXPECT_TRUE(WatchShows(line + "\n", 2));
  // Moving counters give a rate and the time left.
  for (uint32_t mib = 4; mib <= 6; ++mib) {
    s.SetTotalDownloaded(mib << 20);
    s.SetCurrentFileDownload((mib - 2) << 20);
    SetStatus(s);
    std::this_thread::sleep_for(700ms);
  }
  EXPECT_TRUE(WatchShows(" left\n"));
  s.SetState(TUpdateState::DownloadComplete);
  s.SetTotalDownloaded(20u << 20);
  SetStatus(s);
  EXPECT_EQ(WaitExit(watch), 0) << ReadWholeFile(StateDir() + "/watch.err");
  std::string out = ReadWholeFile(StateDir() + "/watch.out");
  // The two equal lines must also be adjacent, with nothing written between them.
  EXPECT_NE(out.find(line + "\n" + line + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Download complete: version 17.05a, 20.0 MiB in /srv/zenta/media\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find('\r'), std::string::npos) << "no bar when the output is a file";
}

TEST_F(ZentactlUpdate, WatchEndsNonZeroWithTheErrorTextWhenTheDownloadFails) {
  InstallAndStart();
  // Nothing to follow.
  auto idle = Update({"watch"});
  // Run through Update and not StartWatch, because this watch ends by itself.
  EXPECT_EQ(idle.ExitCode, 1);
  EXPECT_EQ(idle.Err, "zentactl update: no download is running or scheduled (state Unknown)\n");

  TUpdateStatus s;
  MakeDownloading(s);
  SetStatus(s);
  pid_t watch = StartWatch();
  EXPECT_TRUE(WatchShows("Downloading setup.exe"));
  // WaitForAction is the end state of a failed run as well as of a canceled one; the error fields
  // decide which message the watch gives. Both end with 1.
  s.SetState(TUpdateState::WaitForAction);
  s.SetErrorCode(1);
  s.SetErrorText("setup.exe indirilemedi: 404 Not Found");
  SetStatus(s);
  EXPECT_EQ(WaitExit(watch), 1);
  EXPECT_EQ(ReadWholeFile(StateDir() + "/watch.err"),
            "zentactl update: the download ended in state WaitForAction: setup.exe indirilemedi: "
            "404 Not Found\n");

  // A canceled run ends waiting without an error, often before the watch
  // saw the Canceling state.
  MakeDownloading(s);
  // MakeDownloading leaves the error fields alone, so the previous failure would otherwise still
  // be in the status and the cancel would be reported as that error.
  s.SetErrorCode(0);
  s.SetErrorText("");
  SetStatus(s);
  // The new child truncates the file only when it gets to run. With the old file in place,
  // WatchShows could find the earlier "Downloading" line at once, and the test would end the
  // download before the new watch had seen it running.
  std::filesystem::remove(StateDir() + "/watch.out");  // not the last watch's lines
  watch = StartWatch();
  EXPECT_TRUE(WatchShows("Downloading setup.exe"));
  s.SetState(TUpdateState::WaitForAction);
  SetStatus(s);
  EXPECT_EQ(WaitExit(watch), 1);
  EXPECT_EQ(ReadWholeFile(StateDir() + "/watch.err"),
            "zentactl update: the download was canceled (state WaitForAction)\n");
}

// The bar fits the terminal: on a narrow one the least useful fields go
// first, the total and its percentage stay.
TEST_F(ZentactlUpdate, WatchDrawsABarOnATerminal) {
  InstallAndStart();
  // The four lines are 88, 58, 46 and 25 characters wide, and each longer form does not fit the
  // next terminal: 88 is too wide for 80, 58 for 50 and 46 for 40. The marks are rounded down: 15%
  // of 24 cells is 3.6, shown as 3, and 15% of 12 cells is 1.8, shown as 1.
  struct Case {
    unsigned short Columns;
    const char* Bar;
  } cases[] = {
      {100,
       "\r\x1b[K[###---------------------] setup.exe 1.0 MiB of 5.0 MiB, total 3.0 MiB of 20.0 MiB "
       "(15%)"},
      {80, "\r\x1b[K[###---------------------] total 3.0 MiB of 20.0 MiB (15%)"},
      {50, "\r\x1b[K[#-----------] total 3.0 MiB of 20.0 MiB (15%)"},
      {40, "\r\x1b[K3.0 MiB of 20.0 MiB (15%)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Columns);
    // The previous case left the service at DownloadComplete, so the status is set back to
    // Downloading before the next watch starts.
    TUpdateStatus s;
    MakeDownloading(s);
    SetStatus(s);
    int master = -1;
    winsize size{};
    size.ws_col = c.Columns;
    size.ws_row = 24;
    // The size is handed to forkpty so that the terminal already has its width when the watch
    // starts and draws its first bar.
    pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::execl("/usr/bin/timeout", "timeout", "60", kCtl.c_str(), "update", "watch", nullptr);
      ::_exit(127);
    }
    // Output is collected into one string because a read can end in the middle of the bar. The 100
    // ms poll keeps the loop checking its 30 s deadline even when the terminal is silent.
    std::string out;
    bool completed = false;
    auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        char buf[4096];
        ssize_t n = ::read(master, buf, sizeof buf);
        // When the child's side of the terminal is closed, Linux reports an error (EIO) on the
        // master and not a plain end of file, so both are taken as the end.
        if (n <= 0) break;  // the watch has ended
        out.append(buf, static_cast<size_t>(n));
      }
      // The download is completed only after the bar has been seen, otherwise the watch could
      // finish without drawing it. The flag sends that status once, although the bar stays in
      // `out` on later rounds.
      if (!completed && out.find(c.Bar) != std::string::npos) {
        s.SetState(TUpdateState::DownloadComplete);
        SetStatus(s);
        completed = true;
      }
    }
    ::close(master);
    const std::string tail = out.substr(out.size() > 400 ? out.size() - 400 : 0);
    EXPECT_EQ(WaitExit(pid), 0) << tail;
    size_t at = out.find(c.Bar);
    ASSERT_NE(at, std::string::npos) << tail;
    // The whole line is the bar: nothing cut, nothing more on it.
    size_t end = out.find_first_of("\r\n", at + 1);
    EXPECT_EQ(out.substr(at, end - at), c.Bar) << tail;
    // The four bytes taken off are "\r", ESC, "[" and "K", which move the cursor and clear the
    // line but take no column. Strictly less leaves the last column free, so the cursor does not
    // wrap and the next redraw starts on the same line.
    EXPECT_LT(end - at - 4, c.Columns);
    EXPECT_NE(out.find("Download complete: version 17.05a"), std::string::npos) << tail;
  }
}

// The error text carries an escape sequence that sets a terminal's window title, a quote and a
// line break. The text form must print the control bytes as visible \xNN, with the line break as
// \x0A so the text cannot start a line of its own. The JSON form must use JSON's own escapes.
TEST_F(ZentactlUpdate, TextsFromTheServiceCannotDriveTheTerminal) {
  TTestHTTPServer server;
  TTestResource answer;
  // Only the state and the two error fields are sent. The command still has to succeed with the
  // rest of the status absent.
  answer.Body =
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><SOAP-ENV:Body>"
      "<NS1:UpdateCheckResponse xmlns:NS1=\"urn:ClientWebServiceIntf-IClientWebService\" "
      "xmlns:NS2=\"urn:ClientWebServiceIntf\"><return xsi:type=\"xsd:boolean\">true</return>"
      "<Current href=\"#1\"/><NS2:TUpdateStatus id=\"1\" xsi:type=\"NS2:TUpdateStatus\">"
      "<State xsi:type=\"NS2:TUpdateState\">WaitForAction</State>"
      "<ErrorCode xsi:type=\"xsd:int\">35</ErrorCode>"
      "<ErrorText xsi:type=\"xsd:string\">\x1b]0;owned\x07 \"quoted\"\nline</ErrorText>"
      "</NS2:TUpdateStatus></NS1:UpdateCheckResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  server.Set("/soap/IClientWebService", answer);
  // Given without a path: the answer is reached only because zentactl adds the SOAP path under
  // which it was registered.
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port());
  auto text = Update({"status", "--url", url});
  ASSERT_EQ(text.ExitCode, 0) << text.Err;
  EXPECT_NE(text.Out.find("Error text:             \\x1B]0;owned\\x07 \"quoted\"\\x0Aline\n"),
            std::string::npos)
      << text.Out;
  auto json = Update({"status", "--url", url, "--json"});
  ASSERT_EQ(json.ExitCode, 0) << json.Err;
  EXPECT_NE(json.Out.find("\"ErrorText\": \"\\u001b]0;owned\\u0007 \\\"quoted\\\"\\nline\""),
            std::string::npos)
      << json.Out;
  EXPECT_NE(json.Out.find("\"ErrorCode\": 35,"), std::string::npos) << json.Out;
}
