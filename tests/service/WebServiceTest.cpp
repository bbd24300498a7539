// The web service host: its server listens on the port's low 16 bits, pause
// and continue keep the port without reading the settings again, stop
// closes; the help lines; the Boolean words and format synchronisation.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <thread>
#include <tuple>

#include "Common/source/v16/HelpRegistry.h"
#include "Common/source/v16/StartupHooks.h"
#include "platform/core/Exceptions.h"
#include "platform/core/LocaleFormat.h"
#include "service/WebServiceBase.h"
#include "tests/support/FreePort.h"
#include "tests/support/StateDirFixture.h"

using namespace zenta;
using zenta::test::FreePort;

namespace {

// True when a TCP connection to the loopback port is accepted.
bool Listening(uint16_t port) {
  // A new socket for each call, so a refused attempt leaves no state for the next one.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  // Success only means that the kernel finished the handshake for a listening socket. The server
  // need not have accepted or answered yet, so this tells whether the port is open and nothing
  // about requests.
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Adds only a name, so the tests see the behaviour of TWebService itself. Each test hands it a
// TComponent on the stack as owner and never deletes the host.
class THost : public TWebService {
  ZENTA_CLASS(THost, TWebService)
 public:
  explicit THost(TComponent* owner) : TWebService(owner) { SetName("Host"); }
};

using WebServiceHost = StateDirTest;

// Reads a host that was never started. The two handlers are compared by name, which shows what is
// wired without calling them.
TEST_F(WebServiceHost, ModuleDefaults) {
  TComponent owner(nullptr);
  auto* host = new THost(&owner);
  EXPECT_TRUE(host->OnLive());
  EXPECT_EQ(host->Port(), 0);
  EXPECT_TRUE(host->UseVirtAccount);
  EXPECT_TRUE(host->SaveSettings);
  EXPECT_EQ(host->OnStart.HandlerName(), "ServiceStart");
  EXPECT_EQ(host->OnWriteUserDefProps.HandlerName(), "ServiceWriteUserDefProps");
  EXPECT_EQ(host->Server(), nullptr);  // made at the first start
}

// The setting is wider than a port number. With 12345 free, the setting becomes 65536 + 12345 =
// 77881, whose low 16 bits are 12345 again. The expected number must be known beforehand, hence
// FreePort and not port 0.
TEST_F(WebServiceHost, APortAbove65535ListensOnItsLow16Bits) {
  TComponent owner(nullptr);
  auto* host = new THost(&owner);
  uint16_t port = FreePort();
  host->SetPort(65536 + port);
  bool started = true;
  host->ServiceStart(host, started);
  // Fatal, because the following lines go through the pointer.
  ASSERT_NE(host->Server(), nullptr);
  EXPECT_EQ(host->Server()->BoundPort(), port);
  EXPECT_TRUE(Listening(port));
  bool stopped = true;
  host->ServiceStop(host, stopped);
  EXPECT_FALSE(Listening(port));
}

TEST_F(WebServiceHost, PauseAndContinueListenOnTheSamePort) {
  TComponent owner(nullptr);
  auto* host = new THost(&owner);
  host->SetPort(0);  // a free port chosen by the system
  bool flag = true;
  host->ServiceStart(host, flag);
  // The setting stays 0, so the number the system chose can only be learnt from the running
  // server.
  uint16_t port = host->Server()->BoundPort();
  ASSERT_TRUE(Listening(port));
  flag = true;
  host->ServicePause(host, flag);
  EXPECT_FALSE(Listening(port));
  // Port 1 differs from the bound one, so a continue that read the setting again would show up in
  // the port checks below.
  host->SetPort(1);  // a changed setting is not read again by continue
  flag = true;
  host->ServiceContinue(host, flag);
  EXPECT_TRUE(Listening(port));
  EXPECT_EQ(host->Server()->BoundPort(), port);
  flag = true;
  host->ServiceStop(host, flag);
  EXPECT_FALSE(Listening(port));
}

// Sends raw bytes to the loopback port and returns what the server sends
// back until it closes (or 10 s pass).
std::string Exchange(uint16_t port, const std::string& request) {
  // Unlike Listening, this carries a whole conversation: it sends the request and then reads to
  // the end of the stream, so the result holds status line, headers and body together.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  // The limit holds for each read, so an answer that keeps trickling in may take longer in total.
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    // An empty request sends nothing at all, which lets a test play a silent client.
    if (!request.empty()) (void)!write(fd, request.data(), request.size());
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) answer.append(buf, static_cast<size_t>(n));
    // A time-out or a read error leaves a mark in the answer. Without it, a connection the server
    // held open would look the same as one it closed silently.
    if (n < 0) answer += "<no close>";
  }
  close(fd);
  return answer;
}

// The announced length equals the body sent, so only its size can decide the outcome. "Connection:
// close" asks the server to end the stream, which is what the read loop in Exchange waits for.
std::string Post(size_t bodySize) {
  return "POST /soap HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
         std::to_string(bodySize) + "\r\n\r\n" + std::string(bodySize, 'x');
}

TEST_F(WebServiceHost, RequestSizeAndReadTimeoutAreSettingsAppliedAtStart) {
  TComponent owner(nullptr);
  auto* host = new THost(&owner);
  EXPECT_EQ(host->MaxRequestSize(), 256 * 1024);
  EXPECT_EQ(host->ReadTimeout(), 30);
  // A small limit lets the test try both sides of it: 65 bytes must be refused with 413, 64 must
  // not.
  host->SetMaxRequestSize(64);
  host->SetReadTimeout(1);
  bool flag = true;
  host->ServiceStart(host, flag);
  uint16_t port = host->Server()->BoundPort();
  // rfind with position 0 looks only at the start of the string, so the result is 0 for a match
  // and npos otherwise.
  EXPECT_EQ(Exchange(port, Post(65)).rfind("HTTP/1.1 413", 0), 0u);
  std::string small = Exchange(port, Post(64));
  // Any status but 413 will do, as the test is about the size check and not about what /soap
  // answers.
  EXPECT_EQ(small.rfind("HTTP/1.1 ", 0), 0u);
  EXPECT_EQ(small.find(" 413 "), std::string::npos) << small;
  // A client that sends nothing is closed after the read time-out, not held.
  EXPECT_EQ(Exchange(port, ""), "");
  host->ServiceStop(host, flag);

  // Zero or less falls back to the defaults at the next start.
  host->SetMaxRequestSize(0);
  // The values in force were 64 and 1, so finding 256 KiB and 30 afterwards shows that the start
  // replaced them and did not just keep the old ones.
  host->SetReadTimeout(-5);
  host->ServiceStart(host, flag);
  EXPECT_EQ(host->Server()->MaxRequestSize, size_t{256} * 1024);
  EXPECT_EQ(host->Server()->ReadTimeout, 30u);
  // 4096 bytes is far above the earlier limit of 64 and far below the default, so the restored
  // limit is seen at work and not only in the field.
  std::string mid = Exchange(host->Server()->BoundPort(), Post(4096));
  EXPECT_EQ(mid.find(" 413 "), std::string::npos) << mid;
  host->ServiceStop(host, flag);
}

// The network limits and addresses are read at every start; 0 or less is
// the default, and a bad address fails the start naming it.
TEST_F(WebServiceHost, NetworkLimitsAndAddressesAreSettingsAppliedAtStart) {
  TComponent owner(nullptr);
  auto* host = new THost(&owner);
  EXPECT_EQ(host->MaxConnection(), 4096);
  EXPECT_EQ(host->MaxConnectionsPerClient(), 64);
  EXPECT_EQ(host->RequestDeadline(), 10);
  EXPECT_EQ(host->RequestBodyBudget(), 32 * 1024 * 1024);
  EXPECT_EQ(host->ThreadPoolSize(), 0);
  EXPECT_FALSE(host->PinPoolThreads());
  // Every value from here on differs from its default, so a setting that was not passed on to the
  // server fails its check.
  host->SetThreadPoolSize(3);
  host->SetPinPoolThreads(true);
  host->SetMaxConnection(100);
  host->SetMaxConnectionsPerClient(5);
  host->SetRequestDeadline(7);
  host->SetRequestBodyBudget(65536);
  // The blanks around the address must be gone in the server's BindAddress.
  host->SetBindAddress(" 127.0.0.1 ");
  host->SetAllowedClients("127.0.0.2");
  bool flag = true;
  host->ServiceStart(host, flag);
  // The same pointer is used after the stop and the second start, so the test relies on the host
  // keeping one server object throughout.
  THttpServer* s = host->Server();
  EXPECT_EQ(s->PoolSize(), 3u);
  EXPECT_TRUE(s->PinThreads);
  EXPECT_EQ(s->MaxConnections, 100u);
  EXPECT_EQ(s->MaxConnectionsPerClient, 5u);
  EXPECT_EQ(s->RequestDeadline, 7u);
  EXPECT_EQ(s->RequestBodyBudget, 65536u);
  EXPECT_EQ(s->BindAddress, "127.0.0.1");
  // 127.0.0.1 is not among the allowed clients.
  EXPECT_EQ(Exchange(s->BoundPort(), Post(10)).rfind("HTTP/1.1 403", 0), 0u);
  host->ServiceStop(host, flag);

  host->SetThreadPoolSize(0);
  host->SetPinPoolThreads(false);
  host->SetMaxConnection(-1);
  host->SetMaxConnectionsPerClient(0);
  host->SetRequestDeadline(0);
  host->SetRequestBodyBudget(-3);
  host->SetBindAddress("");
  host->SetAllowedClients("");
  host->ServiceStart(host, flag);
  // A pool size of 0 stands for one thread per processor. hardware_concurrency may itself return 0
  // when the number is unknown, hence the lower bound of 1.
  EXPECT_EQ(s->PoolSize(), std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_FALSE(s->PinThreads);
  EXPECT_EQ(s->MaxConnections, 4096u);
  EXPECT_EQ(s->MaxConnectionsPerClient, 64u);
  EXPECT_EQ(s->RequestDeadline, 10u);
  // 32 << 20 is 33554432, the same number as 32 * 1024 * 1024 above.
  EXPECT_EQ(s->RequestBodyBudget, size_t{32} << 20);
  EXPECT_EQ(Exchange(s->BoundPort(), Post(10)).find(" 403 "), std::string::npos);
  host->ServiceStop(host, flag);

  // In the first case a valid range comes before the bad entry, since 300 does not fit an address
  // byte, so the message must pick out the faulty entry. The quotes are part of the text searched
  // for.
  for (auto [bind, allowed, named] : {std::tuple{"", "10.0.0.0/8, 300.1.2.3", "\"300.1.2.3\""},
                                      std::tuple{"localhost", "", "\"localhost\""}}) {
    host->SetBindAddress(bind);
    host->SetAllowedClients(allowed);
    try {
      host->ServiceStart(host, flag);
      // Reached only when the start did not throw. It is not fatal, so the second case still runs.
      ADD_FAILURE() << bind << allowed;
    } catch (const EZentaException& e) {
      EXPECT_NE(std::string(e.what()).find(named), std::string::npos) << e.what();
    }
    EXPECT_FALSE(s->Active());
  }
}

// With the flag off the server object is made but stays inactive. The port setting is left at 0,
// so a second start that bound again would probably get another number.
TEST_F(WebServiceHost, StartWithTheFlagOffOrTwiceChangesNothing) {
  TComponent owner(nullptr);
  auto* host = new THost(&owner);
  bool flag = false;
  host->ServiceStart(host, flag);
  ASSERT_NE(host->Server(), nullptr);
  EXPECT_FALSE(host->Server()->Active());
  flag = true;
  host->ServiceStart(host, flag);
  uint16_t port = host->Server()->BoundPort();
  host->ServiceStart(host, flag);  // already active
  EXPECT_EQ(host->Server()->BoundPort(), port);
  host->ServiceStop(host, flag);
}

TEST_F(WebServiceHost, HelpLinesAndBooleanWords) {
  TFormatSettings fs = TFormatSettings::Invariant();
  // The separators and formats are fixed before the initialisation, so the changes made further
  // down start from known values.
  fs.DateSeparator = '/';
  fs.ShortDateFormat = "dd/MM/yyyy";
  fs.LongDateFormat = "dd MMMM yyyy";
  fs.TimeSeparator = ':';
  fs.LongTimeFormat = "hh:nn:ss";
  SetFormatSettings(fs);
  InitializeWebServiceBase();
  std::ostringstream help;
  WriteHelpScreen(help);
  EXPECT_NE(help.str().find("/Port=<number>      :Web servisinde iletişim için hangi portun "
                            "kullanılacağını gösterir.\n"),
            std::string::npos)
      << help.str();
  EXPECT_NE(help.str().find("/Logs=<mask>        :Logunun tutulmasını istediğiniz seviye \n"),
            std::string::npos);
  for (const char* word : {"yes", "Ok", "1", "TRUE"}) {
    // Starts with the opposite of the expected value, so a call that returned true without setting
    // it would fail.
    bool b = false;
    EXPECT_TRUE(TryStrToBool(word, b) && b) << word;
  }
  for (const char* word : {"no", "Cancel", "0", "false"}) {
    bool b = true;
    EXPECT_TRUE(TryStrToBool(word, b) && !b) << word;
  }
  bool b;
  EXPECT_FALSE(TryStrToBool("maybe", b));

  // A changed separator is carried into the formats that still match the copy.
  fs = GetFormatSettings();
  // Only the short date contains the old separator: "dd/MM/yyyy" becomes "dd.MM.yyyy", while "dd
  // MMMM yyyy" has nothing to replace.
  fs.DateSeparator = '.';
  fs.TimeSeparator = '.';
  fs.LongTimeFormat = "hh nn ss";  // changed by hand: left alone
  SetFormatSettings(fs);
  // The formats are read back only after the startup procedures have run, as the new separators
  // are to be carried over by then.
  RunStartupProcs();
  fs = GetFormatSettings();
  EXPECT_EQ(fs.ShortDateFormat, "dd.MM.yyyy");
  EXPECT_EQ(fs.LongDateFormat, "dd MMMM yyyy");
  EXPECT_EQ(fs.LongTimeFormat, "hh nn ss");
  EXPECT_EQ(TrueBoolStrs().front(), "True");
  FinalizeWebServiceBase();
}

}  // namespace
