// zentactl update against the real service, installed and started in a
// temporary state directory, and against a loopback server that answers
// what the service never would.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/core/SysUtils.h"
#include "tests/platform/store/TestStateDir.h"
#include "tests/support/TestHTTPServer.h"

using namespace zenta;
using namespace zenta::test;
using namespace std::chrono_literals;

namespace {

const std::string kExe = ZENTA_SERVICE_EXE;
const std::string kCtl = ZENTACTL_EXE;
const std::string kSvc = "ZentaDesktopClientWService";

// A port nobody listens on right now.
uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

class ZentactlUpdate : public TStateDirTest {
 protected:
  void SetUp() override {
    TStateDirTest::SetUp();
    setenv("ZENTA_SERVICE_ACCOUNTS", "off", 1);
  }
  void TearDown() override {
    if (FInstalled) {
      Ctl({"sc", "stop", kSvc});
      WaitState("STOPPED", 10s);
    }
    TStateDirTest::TearDown();
  }
  TProcessResult Ctl(std::vector<std::string> args) {
    args.insert(args.begin(), kCtl);
    return RunProgram(args, StateDir());
  }
  TProcessResult Update(std::vector<std::string> args) {
    args.insert(args.begin(), "update");
    return Ctl(args);
  }
  bool WaitState(const std::string& state, std::chrono::seconds timeout = 20s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (Ctl({"sc", "query", kSvc}).Out.find(state) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  void Install(const std::string& port) {
    auto r = RunProgram({kExe, "/install", "/silent", "/Port=" + port}, StateDir());
    ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    FInstalled = true;
  }
  void Start() {
    auto r = Ctl({"sc", "start", kSvc});
    ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    ASSERT_TRUE(WaitState("4  RUNNING"));
  }
  void InstallAndStart() {
    Install(std::to_string(FreePort()));
    Start();
  }
  bool FInstalled = false;
};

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

TEST_F(ZentactlUpdate, BadArgumentsAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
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
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << c.when << ": " << r.Err;
    EXPECT_EQ(r.Out, "") << c.when;
  };
  check({"not installed", {"status"}, 69, "the service " + kSvc + " is not installed"});
  check({"not installed", {"watch", "Other"}, 69, "the service Other is not installed"});
  const std::string closed = std::to_string(FreePort());
  check({"nothing listens",
         {"status", "--url", "http://127.0.0.1:" + closed},
         69,
         "nothing answers at http://127.0.0.1:" + closed + "/soap/IClientWebService"});

  Install("0");
  check({"installed, not started", {"status"}, 69, "is not running; start it with"});
  Start();
  check({"port chosen by the system", {"cancel"}, 78, "(Port 0); give --url"});
  ASSERT_EQ(Ctl({"sc", "pause", kSvc}).ExitCode, 0);
  ASSERT_TRUE(WaitState("7  PAUSED"));
  check({"paused", {"status"}, 69, "is paused"});
}

TEST_F(ZentactlUpdate, AnswersThatAreNotTheOperationsAreRefused) {
  TTestHTTPServer server;
  TTestResource fault;
  fault.Status = 500;
  fault.Reason = "Internal Server Error";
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
  TTestResource other = page;
  other.Body =
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<SOAP-ENV:Body><NS1:VersionInfoResponse xmlns:NS1=\"urn:ClientWebServiceIntf-"
      "IClientWebService\"/></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  server.Set("/other", other);
  TTestResource stall;
  stall.Body = std::string(1000, 'x');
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
  auto json = Update({"status", kSvc, "--json"});
  ASSERT_EQ(json.ExitCode, 0) << json.Err;
  EXPECT_EQ(json.Out, FreshStatusJSON);
}

TEST_F(ZentactlUpdate, ScheduleAndCancelHandTheirValuesToTheService) {
  InstallAndStart();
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
