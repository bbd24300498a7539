// The HTTP server against raw sockets on loopback: keep-alive, the IPv6
// listener, the request deadline, the connection limits, the body budget,
// the allowed clients, stop with requests in flight, and failures inside a
// handler. A second loopback address (127.0.0.2) plays the hostile client.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Exceptions.h"
#include "platform/http/AddressList.h"
#include "platform/http/HttpServer.h"

using namespace zenta;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A client socket to the server's port from the given loopback address;
// -1 when it cannot connect.
int Connect(uint16_t port, const char* from = "127.0.0.1", const char* to = "127.0.0.1") {
  bool v6 = std::string(to).find(':') != std::string::npos;
  int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    inet_pton(AF_INET6, to, &a.sin6_addr);
    a.sin6_port = htons(port);
    rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, to, &a.sin_addr);
    a.sin_port = htons(port);
    rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

struct TAnswer {
  int Status = 0;  // 0: none; -1: the server closed the connection first
  std::string Head;
  std::string Body;
};

// Reads one answer (head and Content-Length body) within the time given.
TAnswer ReadAnswer(int fd, std::chrono::milliseconds within = 20s) {
  TAnswer a;
  std::string data;
  auto until = Clock::now() + within;
  size_t headEnd = std::string::npos, need = 0;
  while (true) {
    if (headEnd == std::string::npos && (headEnd = data.find("\r\n\r\n")) != std::string::npos) {
      a.Head = data.substr(0, headEnd + 4);
      a.Status = std::atoi(a.Head.c_str() + 9);
      size_t cl = a.Head.find("Content-Length: ");
      need = cl == std::string::npos ? 0 : std::stoul(a.Head.substr(cl + 16));
    }
    if (headEnd != std::string::npos && data.size() >= headEnd + 4 + need) {
      a.Body = data.substr(headEnd + 4, need);
      return a;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return a;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return a;
    char buf[8192];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      if (headEnd == std::string::npos) a.Status = -1;
      return a;
    }
    data.append(buf, static_cast<size_t>(n));
  }
}

// True once the server has closed the connection (end of stream or reset).
bool ClosedWithin(int fd, std::chrono::milliseconds within) {
  auto until = Clock::now() + within;
  char buf[4096];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
}

std::string Get(const std::string& path = "/", const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: t\r\n" + extra + "\r\n";
}

std::string Post(const std::string& body, const std::string& extra = "") {
  return "POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         extra + "\r\n" + body;
}

// One request on a fresh connection.
TAnswer Request(uint16_t port, const std::string& request, const char* from = "127.0.0.1",
                const char* to = "127.0.0.1") {
  int fd = Connect(port, from, to);
  if (fd < 0) return {};
  TAnswer a = SendAll(fd, request) ? ReadAnswer(fd) : TAnswer{};
  close(fd);
  return a;
}

template <typename P>
bool WaitFor(P pred, std::chrono::milliseconds within = 20s) {
  for (auto until = Clock::now() + within; Clock::now() < until; std::this_thread::sleep_for(5ms))
    if (pred()) return true;
  return pred();
}

// Requests to "/hold" wait until the test opens the gate.
struct TGate {
  std::mutex Mutex;
  std::condition_variable Cv;
  bool Open = false;
  int Waiting = 0;
  void Release() {
    {
      std::lock_guard lock(Mutex);
      Open = true;
    }
    Cv.notify_all();
  }
  int WaitingNow() {
    std::lock_guard lock(Mutex);
    return Waiting;
  }
};

class HttpServer : public ::testing::Test {
 protected:
  void SetUp() override {
    Server.SetHandler([this](const TWebRequest& rq, TWebResponse& rs) {
      if (rq.PathInfo == "/hold") {
        std::unique_lock lock(Gate.Mutex);
        ++Gate.Waiting;
        Gate.Cv.notify_all();
        Gate.Cv.wait_for(lock, 30s, [this] { return Gate.Open; });
        --Gate.Waiting;
      }
      if (rq.PathInfo == "/throw-int") throw 42;
      if (rq.PathInfo == "/throw-alloc") throw std::bad_alloc();
      rs.ContentType = "text/plain";
      rs.Content = rq.Method + " " + rq.PathInfo + " " + std::to_string(rq.Body.size());
    });
  }
  void TearDown() override {
    Gate.Release();
    Server.SetActive(false);
    EXPECT_TRUE(WaitFor([] { return THttpServer::AbandonedStops() == 0; }, 40s));
  }
  void Start() {
    Server.SetActive(true);
    Port = Server.BoundPort();
  }
  THttpServer Server;
  TGate Gate;
  uint16_t Port = 0;
};

TEST_F(HttpServer, SeveralRequestsOnOneKeepAliveConnection) {
  Start();
  int fd = Connect(Port);
  ASSERT_GE(fd, 0);
  const std::string requests[] = {Get("/a"), Post(std::string(3000, 'x')), Get("/b"), Post("abc")};
  const std::string expected[] = {"GET /a 0", "POST /p 3000", "GET /b 0", "POST /p 3"};
  for (size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(SendAll(fd, requests[i])) << i;
    TAnswer a = ReadAnswer(fd);
    EXPECT_EQ(a.Status, 200) << i;
    EXPECT_EQ(a.Body, expected[i]) << i;
    EXPECT_EQ(a.Head.find("Connection: close"), std::string::npos) << a.Head;
  }
  close(fd);
}

TEST_F(HttpServer, ListensOnIPv6AndOnTheBindAddressOnly) {
  int probe = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  bool haveV6 = probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (probe >= 0) close(probe);
  if (!haveV6) GTEST_SKIP() << "no ::1 on this host";

  Start();  // every address: both versions
  EXPECT_EQ(Request(Port, Get("/v6"), nullptr, "::1").Body, "GET /v6 0");
  EXPECT_EQ(Request(Port, Get("/v4")).Body, "GET /v4 0");
  Server.SetActive(false);

  Server.BindAddress = "::1";
  Start();
  EXPECT_EQ(Request(Port, Get("/v6"), nullptr, "::1").Body, "GET /v6 0");
  EXPECT_LT(Connect(Port), 0);  // not on 127.0.0.1
  Server.SetActive(false);

  Server.BindAddress = "127.0.0.1";
  Start();
  EXPECT_EQ(Request(Port, Get("/v4")).Body, "GET /v4 0");
  EXPECT_LT(Connect(Port, nullptr, "::1"), 0);
}

TEST_F(HttpServer, BindErrorsNameTheAddressAndPort) {
  Server.BindAddress = "127.0.0.1";
  Start();
  THttpServer second;
  struct Case {
    std::string address;
    std::string message;
  };
  const Case cases[] = {
      {"127.0.0.1", "Could not bind socket to 127.0.0.1:" + std::to_string(Port) +
                        ". Address and port are already in use."},
      {"", "Could not bind socket to [::]:" + std::to_string(Port) +
               ". Address and port are already in use."},
      {"not-an-address", "BindAddress: \"not-an-address\" is not an IPv4 or IPv6 address."},
  };
  for (const Case& c : cases) {
    second.BindAddress = c.address;
    second.DefaultPort = Port;
    try {
      second.SetActive(true);
      ADD_FAILURE() << c.address << " opened";
    } catch (const EZentaException& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_FALSE(second.Active());
  }
}

// A request that trickles in is cut at the deadline counted from its first
// byte, however often bytes come; meanwhile other clients are served.
TEST_F(HttpServer, ATricklingRequestIsCutAtTheDeadline) {
  Server.RequestDeadline = 2;
  Server.ReadTimeout = 30;
  Start();
  struct Case {
    const char* name;
    bool firstRequestDone;  // the trickle follows a served request on the connection
  };
  for (Case c : {Case{"fresh connection", false}, Case{"after a served request", true}}) {
    int fd = Connect(Port, "127.0.0.2");
    ASSERT_GE(fd, 0);
    if (c.firstRequestDone) {
      ASSERT_TRUE(SendAll(fd, Get("/first")));
      ASSERT_EQ(ReadAnswer(fd).Status, 200) << c.name;
      std::this_thread::sleep_for(1500ms);  // idle within the read time-out: not cut
    }
    const std::string request = Post(std::string(100, 'x'));
    auto start = Clock::now();
    bool cut = false;
    for (char ch : request) {
      if (send(fd, &ch, 1, MSG_NOSIGNAL) != 1 || ClosedWithin(fd, 1000ms)) {
        cut = true;
        break;
      }
      EXPECT_EQ(Request(Port, Get("/other")).Status, 200) << c.name;
    }
    auto took = Clock::now() - start;
    EXPECT_TRUE(cut) << c.name;
    EXPECT_GE(took, 1900ms) << c.name;  // not before the deadline
    EXPECT_LT(took, 15s) << c.name;     // long before the read time-out (30 s)
    close(fd);
  }
}

TEST_F(HttpServer, AnIdleKeepAliveConnectionOutlivesTheDeadline) {
  Server.RequestDeadline = 1;
  Server.ReadTimeout = 30;
  Start();
  int fd = Connect(Port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, Get("/1")));
  ASSERT_EQ(ReadAnswer(fd).Status, 200);
  EXPECT_FALSE(ClosedWithin(fd, 3000ms));  // three deadlines of silence
  ASSERT_TRUE(SendAll(fd, Get("/2")));
  EXPECT_EQ(ReadAnswer(fd).Body, "GET /2 0");
  close(fd);
}

TEST_F(HttpServer, ConnectionsPerClientBeyondTheLimitAreClosed) {
  Server.MaxConnectionsPerClient = 3;
  Start();
  std::vector<int> held;
  for (int i = 0; i < 3; ++i) {
    int fd = Connect(Port, "127.0.0.2");
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, Get("/held")));
    ASSERT_EQ(ReadAnswer(fd).Status, 200);  // accepted, kept open
    held.push_back(fd);
  }
  int extra = Connect(Port, "127.0.0.2");
  ASSERT_GE(extra, 0);  // the kernel accepts; the server closes it
  SendAll(extra, Get("/extra"));
  EXPECT_EQ(ReadAnswer(extra).Status, -1);
  close(extra);
  EXPECT_EQ(Request(Port, Get("/legit")).Body, "GET /legit 0");  // another address
  close(held.back());
  held.pop_back();
  EXPECT_TRUE(WaitFor([&] { return Request(Port, Get("/again"), "127.0.0.2").Status == 200; }));
  for (int fd : held) close(fd);
}

TEST_F(HttpServer, ConnectionsBeyondTheTotalWaitWhileOpenOnesAreServed) {
  Server.MaxConnections = 4;
  Server.ThreadPoolSize = 1;  // the library shares the total among its threads
  Start();
  int legit = Connect(Port);
  ASSERT_GE(legit, 0);
  ASSERT_TRUE(SendAll(legit, Get("/legit")));
  ASSERT_EQ(ReadAnswer(legit).Status, 200);
  std::vector<int> held;
  for (int i = 0; i < 3; ++i) {
    int fd = Connect(Port, "127.0.0.2");
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, Get("/held")));
    ASSERT_EQ(ReadAnswer(fd).Status, 200);
    held.push_back(fd);
  }
  int extra = Connect(Port, "127.0.0.2");  // queued by the kernel, not taken
  ASSERT_GE(extra, 0);
  ASSERT_TRUE(SendAll(extra, Get("/extra")));
  EXPECT_EQ(ReadAnswer(extra, 1000ms).Status, 0);
  ASSERT_TRUE(SendAll(legit, Get("/legit2")));  // the open connection is served
  EXPECT_EQ(ReadAnswer(legit).Body, "GET /legit2 0");
  close(held.back());
  held.pop_back();
  EXPECT_EQ(ReadAnswer(extra).Body, "GET /extra 0");  // taken once a place is free
  close(extra);
  close(legit);
  for (int fd : held) close(fd);
}

TEST_F(HttpServer, BodiesBeyondTheBudgetAre503AtOnceAndTheBudgetIsFreedAgain) {
  Server.MaxRequestSize = 64 * 1024;
  Server.RequestBodyBudget = 160 * 1024;
  Start();
  const size_t size = 64 * 1024;
  std::string head =
      "POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
  // Two half-sent bodies hold 128 KiB of the budget.
  std::vector<int> half;
  for (int i = 0; i < 2; ++i) {
    int fd = Connect(Port, "127.0.0.2");
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, head + std::string(size / 2, 'h')));
    half.push_back(fd);
  }
  // Wait until both are being received: a third announced body is refused.
  // A probe that comes first holds the budget and gets a half-sent body
  // refused in its place; such a one is sent again.
  TAnswer refused;
  ASSERT_TRUE(WaitFor([&] {
    for (int& fd : half) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 0) == 0) continue;
      close(fd);
      fd = Connect(Port, "127.0.0.2");
      if (fd < 0 || !SendAll(fd, head + std::string(size / 2, 'h'))) return false;
    }
    refused = Request(Port, Post(std::string(size, 'n')));
    return refused.Status == 503;
  })) << refused.Head;
  EXPECT_NE(refused.Head.find("Connection: close"), std::string::npos);
  // A small one fits in what is left; so does a body of unannounced length.
  EXPECT_EQ(Request(Port, Post(std::string(1000, 's'))).Body, "POST /p 1000");
  std::string chunk(20 * 1024, 'c');
  char hex[16];
  snprintf(hex, sizeof hex, "%zx", chunk.size());
  std::string chunked = "POST /p HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" +
                        std::string(hex) + "\r\n" + chunk + "\r\n0\r\n\r\n";
  EXPECT_EQ(Request(Port, chunked).Body, "POST /p " + std::to_string(chunk.size()));
  // Two chunked bodies together beyond what is left: 503.
  std::string twice = "POST /p HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 2; ++i) twice += std::string(hex) + "\r\n" + chunk + "\r\n";
  twice += "0\r\n\r\n";
  EXPECT_EQ(Request(Port, twice).Status, 503);
  // The half-sent bodies end: answered, and their budget is free again.
  for (int fd : half) {
    ASSERT_TRUE(SendAll(fd, std::string(size / 2, 'h')));
    EXPECT_EQ(ReadAnswer(fd).Body, "POST /p " + std::to_string(size));
    close(fd);
  }
  EXPECT_EQ(Request(Port, Post(std::string(size, 'n'))).Body, "POST /p 65536");
  // Beyond the size limit: 413, announced or not.
  EXPECT_EQ(Request(Port, Post(std::string(size + 1, 'b'))).Status, 413);
}

TEST_F(HttpServer, HeadersBeyondTheConnectionMemoryAre431) {
  Start();
  TAnswer a = Request(Port, Get("/", "X-Big: " + std::string(8000, 'b') + "\r\n"));
  EXPECT_EQ(a.Status, 431) << a.Head;
  EXPECT_EQ(Request(Port, Get("/ok")).Body, "GET /ok 0");
}

TEST_F(HttpServer, AllowedClientsRefuseOtherAddressesWith403) {
  struct Case {
    const char* allowed;
    bool from1;  // 127.0.0.1 allowed
    bool from2;  // 127.0.0.2 allowed
  };
  const Case cases[] = {
      {"127.0.0.1", true, false},
      {"10.0.0.0/8, 127.0.0.2", false, true},
      {"127.0.0.0/30", true, true},
      {"::1", false, false},
      {"", true, true},
  };
  for (const Case& c : cases) {
    Server.AllowedClients = c.allowed;
    Start();
    TAnswer one = Request(Port, Post(std::string(10, 'x')), "127.0.0.1");
    TAnswer two = Request(Port, Post(std::string(10, 'x')), "127.0.0.2");
    EXPECT_EQ(one.Status, c.from1 ? 200 : 403) << c.allowed;
    EXPECT_EQ(two.Status, c.from2 ? 200 : 403) << c.allowed;
    if (!c.from2) {
      EXPECT_NE(two.Head.find("Connection: close"), std::string::npos);
    }
    Server.SetActive(false);
  }
  for (const char* bad : {"10.0.0.0/33", "host.example", "1.2.3.4/x", "127.0.0.1,::1/129"}) {
    Server.AllowedClients = bad;
    try {
      Server.SetActive(true);
      ADD_FAILURE() << bad << " accepted";
    } catch (const EZentaException& e) {
      EXPECT_NE(std::string(e.what()).find("AllowedClients: \""), std::string::npos) << e.what();
    }
    EXPECT_FALSE(Server.Active());
  }
}

TEST_F(HttpServer, AFailingHandlerAnswers500AndTheServerGoesOn) {
  Start();
  for (const char* path : {"/throw-int", "/throw-alloc"}) {
    TAnswer a = Request(Port, Get(path));
    EXPECT_EQ(a.Status, 500) << path;
    EXPECT_FALSE(a.Body.empty()) << path;
  }
  EXPECT_EQ(Request(Port, Get("/ok")).Body, "GET /ok 0");
}

// A stop while requests run: one that ends within the grace is answered,
// new requests on open connections get 503, and a handler that outlives the
// grace is abandoned (its client cut) without holding the stop.
TEST_F(HttpServer, StopWithRequestsInFlightEndsWithinTheWaitHint) {
  Server.StopGrace = 2000;
  Start();
  int running = Connect(Port);
  ASSERT_GE(running, 0);
  ASSERT_TRUE(SendAll(running, Get("/hold")));
  ASSERT_TRUE(WaitFor([&] { return Gate.WaitingNow() == 1; }));
  // An open connection on a thread other than the held request's: one that
  // is answered while the request is held.
  int idle = -1;
  for (int i = 0; i < 50 && idle < 0; ++i) {
    int fd = Connect(Port);
    if (fd >= 0 && SendAll(fd, Get("/first")) && ReadAnswer(fd, 500ms).Status == 200)
      idle = fd;
    else if (fd >= 0)
      close(fd);
  }
  ASSERT_GE(idle, 0);

  // A new request while stopping gets 503; the held one, released within
  // the grace, is answered.
  TAnswer late;
  std::thread releaser([&] {
    // Once the server no longer listens, it is stopping.
    EXPECT_TRUE(WaitFor([&] {
      int fd = Connect(Port);
      if (fd >= 0) close(fd);
      return fd < 0;
    }));
    EXPECT_TRUE(SendAll(idle, Get("/late")));
    late = ReadAnswer(idle);
    Gate.Release();
  });
  auto start = Clock::now();
  Server.SetActive(false);
  EXPECT_LT(Clock::now() - start, 5s);
  releaser.join();
  EXPECT_EQ(late.Status, 503);
  EXPECT_NE(late.Head.find("Connection: close"), std::string::npos);
  EXPECT_EQ(ReadAnswer(running).Body, "GET /hold 0");
  EXPECT_LT(Connect(Port), 0);  // no longer listening
  close(running);
  close(idle);
  EXPECT_EQ(THttpServer::AbandonedStops(), 0);

  // Not released: the stop returns after the grace and cuts the client.
  {
    std::lock_guard lock(Gate.Mutex);
    Gate.Open = false;
  }
  Start();
  running = Connect(Port);
  ASSERT_GE(running, 0);
  ASSERT_TRUE(SendAll(running, Get("/hold")));
  ASSERT_TRUE(WaitFor([&] { return Gate.WaitingNow() == 1; }));
  start = Clock::now();
  Server.SetActive(false);
  EXPECT_LT(Clock::now() - start, 5s);  // the service's wait hint
  EXPECT_EQ(THttpServer::AbandonedStops(), 1);
  EXPECT_EQ(ReadAnswer(running).Status, -1);
  close(running);
  Start();  // the port is free again while the old handler still runs
  EXPECT_EQ(Request(Port, Get("/new")).Body, "GET /new 0");
  Gate.Release();
  EXPECT_TRUE(WaitFor([] { return THttpServer::AbandonedStops() == 0; }));
}

namespace {

std::set<int> Threads() {
  std::set<int> tids;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') tids.insert(std::atoi(e->d_name));
    closedir(d);
  }
  return tids;
}

std::string ThreadName(int tid) {
  std::string name;
  std::getline(std::ifstream("/proc/self/task/" + std::to_string(tid) + "/comm"), name);
  return name;
}

std::set<int> Processors(int tid) {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::set<int> cpus;
  if (sched_getaffinity(tid, sizeof set, &set) != 0) return cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cpus.insert(c);
  return cpus;
}

}  // namespace

// With one pool thread per processor each keeps to its own; with another
// pool size, or with pinning off, the system moves them freely.
TEST_F(HttpServer, PoolThreadsKeepToTheirOwnProcessorOnlyWhenThereIsOneForEach) {
  const std::set<int> allowed = Processors(0);
  if (allowed.size() < 2) GTEST_SKIP() << "one processor only";
  const unsigned n = static_cast<unsigned>(allowed.size());
  for (auto [pool, pin, pinned] :
       {std::tuple{n, true, true}, std::tuple{n + 1, true, false}, std::tuple{n, false, false}}) {
    SCOPED_TRACE("pool " + std::to_string(pool) + (pin ? ", pinning on" : ", pinning off"));
    std::set<int> before = Threads();
    Server.ThreadPoolSize = pool;
    Server.PinThreads = pin;
    Start();
    std::vector<int> workers;
    ASSERT_TRUE(WaitFor(
        [&] {  // the threads name themselves once running
          workers.clear();
          for (int tid : Threads())
            if (!before.count(tid) && ThreadName(tid) == "MHD-worker") workers.push_back(tid);
          return workers.size() == pool;
        },
        5s))
        << workers.size();
    auto allPinned = [&] {
      for (int tid : workers)
        if (Processors(tid).size() != 1) return false;
      return true;
    };
    // Connections go to whichever thread takes them first, and on a busy
    // machine one thread can take many in a row: bursts of them, open at
    // once, until every thread has had one (or 8 bursts where none pins).
    auto burst = [&] {
      std::vector<int> fds;
      for (unsigned i = 0; i < 2 * pool; ++i)
        if (int fd = Connect(Port); fd >= 0) fds.push_back(fd);
      for (int fd : fds) SendAll(fd, Get("/"));
      for (int fd : fds) {
        EXPECT_EQ(ReadAnswer(fd).Status, 200);
        close(fd);
      }
    };
    auto until = Clock::now() + 30s;
    for (int i = 0; pinned ? !allPinned() && Clock::now() < until : i < 8; ++i) burst();
    if (pinned) {
      ASSERT_TRUE(allPinned());
      std::set<int> used;
      for (int tid : workers) used.insert(*Processors(tid).begin());
      EXPECT_EQ(used, allowed);
    } else {
      for (int tid : workers) EXPECT_EQ(Processors(tid), allowed) << tid;
    }
    Server.SetActive(false);
    Server.ClearBindings();  // the next case takes a free port of its own
  }
}

TEST(AddressList, ParsesAddressesAndRanges) {
  struct Case {
    const char* list;
    const char* address;
    bool contained;
  };
  const Case cases[] = {
      {"192.168.1.0/24", "192.168.1.77", true},
      {"192.168.1.0/24", "192.168.2.1", false},
      {"192.168.1.0/24", "::ffff:192.168.1.9", true},  // as a dual-stack socket reports it
      {"10.1.2.3/8", "10.200.0.1", true},              // host bits ignored
      {"10.1.2.3", "10.1.2.4", false},
      {"0.0.0.0/0", "203.0.113.5", true},
      {"0.0.0.0/0", "2001:db8::1", false},  // every IPv4 address, no IPv6 one
      {"::/0", "2001:db8::1", true},
      {"fd00::/8", "fd12:3456::1", true},
      {"fd00::/8", "fe80::1", false},
      {"[::1]", "::1", true},
      {"2001:db8::/33", "2001:db8:7fff::1", true},
      {"2001:db8::/33", "2001:db8:8000::1", false},
      {"172.16.0.0/12; 10.0.0.1\t::1", "172.31.255.255", true},
      {"172.16.0.0/12; 10.0.0.1\t::1", "172.32.0.0", false},
      {"", "127.0.0.1", false},
  };
  for (const Case& c : cases) {
    TAddressList list = TAddressList::Parse(c.list);
    std::array<uint8_t, 16> a;
    ASSERT_TRUE(ParseIpAddress(c.address, a)) << c.address;
    EXPECT_EQ(list.Contains(a), c.contained) << c.list << " " << c.address;
  }
  for (const char* bad : {"10.0.0.0/33", "::/129", "1.2.3", "1.2.3.4/", "1.2.3.4/-1", "[1.2.3.4]",
                          "host", "1.2.3.4/08x", "10.0.0.0/8,evil\x01"}) {
    try {
      TAddressList::Parse(bad);
      ADD_FAILURE() << bad;
    } catch (const EZentaException& e) {
      EXPECT_EQ(std::string(e.what()).rfind("AllowedClients: \"", 0), 0u) << e.what();
      EXPECT_NE(std::string(e.what()).find("\" is neither an address nor an address range"),
                std::string::npos);
    }
  }
  EXPECT_EQ(TAddressList::Parse(" 1.2.3.4 ,, ::1 ").Count(), 2u);
}

}  // namespace
