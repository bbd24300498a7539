#include "platform/http/HttpServer.h"

#include <arpa/inet.h>
#include <linux/tcp.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/core/Exceptions.h"
#include "platform/core/SysUtils.h"
#include "platform/core/UseCount.h"
#include "platform/http/AddressList.h"

namespace zenta {

namespace {

// Connections' memory in the library: the request line and headers must fit.
constexpr size_t kConnectionMemory = 4096;

std::atomic<int> gAbandonedStops{0};

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One open connection, known to the deadline watch.
struct TConn {
  explicit TConn(int fd) : Fd(fd) {}
  const int Fd;
  // 0: between requests; > 0: a request is arriving since this time (ms);
  // -1: the request is complete and being answered.
  std::atomic<int64_t> StartMs{0};
  // Set when a request ended: the watch takes the bytes received so far as
  // the point from which the next request's first byte shows.
  std::atomic<bool> NeedBaseline{false};
  uint64_t Baseline = 0;  // the watch's own
  bool Cut = false;       // the watch's own (under the context's lock)
};

}  // namespace

struct THttpServer::TServerContext {
  THandler Handler;
  size_t MaxRequestSize = 0;
  size_t BodyBudget = 0;
  int64_t DeadlineMs = 0;
  TAddressList Allowed;
  // Processors the pool's threads keep to, one each; empty: they move freely.
  std::vector<int> Processors;
  std::atomic<size_t> NextProcessor{0};
  std::atomic<size_t> BodyInUse{0};
  std::atomic<bool> Stopping{false};

  std::mutex Mutex;
  std::condition_variable Cv;  // wakes the watch
  TUseCount InFlight;          // handlers running
  // Guarded by Mutex:
  bool WatchStop = false;
  std::unordered_set<TConn*> Conns;

  std::thread Watch;

  void RunWatch();
  // Shuts down the sockets of connections whose request is being answered.
  void CutInFlight();
};

namespace {

using TServerContext = THttpServer::TServerContext;

enum class TRefusal { None, TooLarge, Budget };

struct TRequestState {
  std::string Body;
  // The answer's bytes; they are sent after the handler returns, so they
  // live here until the request is completed.
  std::string Answer;
  size_t Announced = 0;  // Content-Length; 0 when the body's length is not announced
  size_t Reserved = 0;   // bytes of the body budget held by this request
  TRefusal Refused = TRefusal::None;
};

uint64_t BytesReceived(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return 0;
  if (len < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) return 0;
  return info.tcpi_bytes_received;
}

MHD_Result CollectKeyValue(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* list = static_cast<std::vector<std::pair<std::string, std::string>>*>(cls);
  list->emplace_back(key ? key : "", value ? value : "");
  return MHD_YES;
}

MHD_Result Queue(MHD_Connection* connection, TRequestState& state, TWebResponse& r, bool close) {
  state.Answer = std::move(r.Content);
  MHD_Response* response = MHD_create_response_from_buffer(state.Answer.size(), state.Answer.data(),
                                                           MHD_RESPMEM_PERSISTENT);
  if (!response) return MHD_NO;
  if (!r.ContentType.empty())
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, r.ContentType.c_str());
  for (const auto& [k, v] : r.CustomHeaders)
    MHD_add_response_header(response, k.c_str(), v.c_str());
  if (close) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
  MHD_Result ret = MHD_queue_response(connection, r.StatusCode, response);
  MHD_destroy_response(response);
  return ret;
}

// A fixed answer that needs no allocation of ours (the last resort when
// something failed); the connection is closed after it.
MHD_Result QueueFixed(MHD_Connection* connection, unsigned status, const char* text) {
  MHD_Response* response = MHD_create_response_from_buffer(
      std::strlen(text), const_cast<char*>(text), MHD_RESPMEM_PERSISTENT);
  if (!response) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
  MHD_Result ret = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return ret;
}

constexpr const char* kInternalError = "Internal server error.\n";
constexpr const char* kStopping = "The service is stopping or paused. Please try again later.\n";
constexpr const char* kBusy =
    "The service is receiving too many requests. Please try again later.\n";
constexpr const char* kForbidden = "This address is not among the service's allowed clients.\n";

MHD_Result QueueTooLarge(MHD_Connection* connection, TRequestState& state, size_t limit) {
  TWebResponse r;
  r.StatusCode = 413;
  r.ContentType = "text/plain; charset=utf-8";
  r.Content = "Request body too large: the limit is " + std::to_string(limit) + " bytes.\n";
  return Queue(connection, state, r, true);
}

MHD_Result QueueRefusal(MHD_Connection* connection, TServerContext& ctx, TRequestState& state) {
  if (state.Refused == TRefusal::TooLarge)
    return QueueTooLarge(connection, state, ctx.MaxRequestSize);
  return QueueFixed(connection, MHD_HTTP_SERVICE_UNAVAILABLE, kBusy);
}

TConn* ConnOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<TConn*>(info->socket_context) : nullptr;
}

// Holds n more bytes of the body budget; false (and nothing held) when the
// budget has no room for them.
bool Reserve(TServerContext& ctx, TRequestState& state, size_t n) {
  size_t before = ctx.BodyInUse.fetch_add(n, std::memory_order_relaxed);
  if (before + n > ctx.BodyBudget || before + n < before) {
    ctx.BodyInUse.fetch_sub(n, std::memory_order_relaxed);
    return false;
  }
  state.Reserved += n;
  return true;
}

MHD_Result FirstCall(TServerContext& ctx, MHD_Connection* connection, TRequestState& state) {
  if (TConn* conn = ConnOf(connection)) {
    int64_t idle = 0;
    conn->StartMs.compare_exchange_strong(idle, NowMs());
  }
  if (ctx.Stopping.load()) return QueueFixed(connection, MHD_HTTP_SERVICE_UNAVAILABLE, kStopping);
  if (!ctx.Allowed.Empty()) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !ctx.Allowed.Contains(info->client_addr, sizeof(sockaddr_in6)))
      return QueueFixed(connection, MHD_HTTP_FORBIDDEN, kForbidden);
  }
  const char* length =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (length) {
    char* end = nullptr;
    errno = 0;
    unsigned long long n = std::strtoull(length, &end, 10);
    if (errno == ERANGE || n > ctx.MaxRequestSize) {
      state.Refused = TRefusal::TooLarge;
      return QueueTooLarge(connection, state, ctx.MaxRequestSize);
    }
    // Only a body still arriving holds the budget (Receive takes it); one
    // that cannot fit now is refused before any of it is read.
    if (n > 0 && ctx.BodyInUse.load(std::memory_order_relaxed) + n > ctx.BodyBudget) {
      state.Refused = TRefusal::Budget;
      return QueueRefusal(connection, ctx, state);
    }
    state.Announced = static_cast<size_t>(n);
  }
  return MHD_YES;
}

void Receive(TServerContext& ctx, TRequestState& state, const char* data, size_t size) {
  if (state.Refused != TRefusal::None) return;
  size_t total = state.Body.size() + size;
  if (total > ctx.MaxRequestSize) {
    state.Refused = TRefusal::TooLarge;
  } else if (state.Body.empty() && size == state.Announced) {
    state.Body.assign(data, size);  // all of it at once: nothing is left arriving
    return;
  } else if (total > state.Reserved) {
    // An announced body holds all of its length from its first part on;
    // one of unannounced length holds what has come.
    bool first = state.Reserved == 0;
    if (!Reserve(ctx, state, std::max(state.Announced, total) - state.Reserved))
      state.Refused = TRefusal::Budget;
    else if (first)
      state.Body.reserve(state.Reserved);
  }
  if (state.Refused != TRefusal::None) {
    std::string().swap(state.Body);
    return;
  }
  state.Body.append(data, size);
}

MHD_Result Answer(TServerContext& ctx, MHD_Connection* connection, const char* url,
                  const char* method, TRequestState& state) {
  if (TConn* conn = ConnOf(connection)) conn->StartMs.store(-1);
  if (state.Refused != TRefusal::None) return QueueRefusal(connection, ctx, state);
  ctx.InFlight.Enter();
  struct TInFlight {
    TUseCount& Count;
    ~TInFlight() { Count.Leave(); }
  } inFlight{ctx.InFlight};
  // Counted first: a stop that has begun is seen here, or waits for this.
  if (ctx.Stopping.load()) return QueueFixed(connection, MHD_HTTP_SERVICE_UNAVAILABLE, kStopping);

  TWebRequest request;
  request.Method = method ? method : "";
  request.PathInfo = url ? url : "/";
  request.Body = std::move(state.Body);
  request.Headers.reserve(8);
  MHD_get_connection_values(connection, MHD_HEADER_KIND, CollectKeyValue, &request.Headers);
  MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, CollectKeyValue,
                            &request.QueryFields);
  if (const std::string* host = request.FindHeader("Host")) request.Host = *host;
  TWebResponse response;
  try {
    ctx.Handler(request, response);
  } catch (const std::exception& e) {
    response = TWebResponse();
    response.StatusCode = 500;
    response.ContentType = "text/plain; charset=utf-8";
    response.Content = e.what();
  } catch (...) {
    return QueueFixed(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, kInternalError);
  }
  return Queue(connection, state, response, false);
}

// No exception may cross the library's C code: each callback catches all.
MHD_Result AccessHandler(void* cls, MHD_Connection* connection, const char* url, const char* method,
                         const char*, const char* uploadData, size_t* uploadDataSize,
                         void** conCls) noexcept {
  auto& ctx = *static_cast<TServerContext*>(cls);
  try {
    auto* state = static_cast<TRequestState*>(*conCls);
    if (!state) {
      state = new TRequestState;
      *conCls = state;
      return FirstCall(ctx, connection, *state);
    }
    if (*uploadDataSize) {
      Receive(ctx, *state, uploadData, *uploadDataSize);
      *uploadDataSize = 0;
      return MHD_YES;
    }
    return Answer(ctx, connection, url, method, *state);
  } catch (...) {
    return QueueFixed(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, kInternalError);
  }
}

void RequestCompleted(void* cls, MHD_Connection* connection, void** conCls,
                      MHD_RequestTerminationCode) noexcept {
  auto& ctx = *static_cast<TServerContext*>(cls);
  auto* state = static_cast<TRequestState*>(*conCls);
  *conCls = nullptr;
  if (state) {
    if (state->Reserved) ctx.BodyInUse.fetch_sub(state->Reserved, std::memory_order_relaxed);
    delete state;
  }
  if (TConn* conn = ConnOf(connection)) {
    // In this order: the watch that sees the idle mark also sees the request
    // for a new baseline.
    conn->NeedBaseline.store(true);
    conn->StartMs.store(0);
  }
}

// The library gives no hook when its threads start, so a pool thread takes
// its processor on its first connection (each thread serves one server for
// its whole life).
void KeepToOwnProcessor(TServerContext& ctx) {
  thread_local bool placed = false;
  if (placed || ctx.Processors.empty()) return;
  placed = true;
  size_t i = ctx.NextProcessor.fetch_add(1);
  if (i >= ctx.Processors.size()) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(ctx.Processors[i], &set);
  sched_setaffinity(0, sizeof set, &set);  // a refusal leaves it free to move
}

// The processors the process may run on.
std::vector<int> AllowedProcessors() {
  std::vector<int> cpus;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}

void ConnectionNotice(void* cls, MHD_Connection* connection, void** socketContext,
                      MHD_ConnectionNotificationCode code) noexcept {
  auto& ctx = *static_cast<TServerContext*>(cls);
  try {
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      KeepToOwnProcessor(ctx);
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      if (!info) return;
      auto conn = std::make_unique<TConn>(info->connect_fd);
      std::lock_guard lock(ctx.Mutex);
      ctx.Conns.insert(conn.get());
      *socketContext = conn.release();
    } else if (auto* conn = static_cast<TConn*>(*socketContext)) {
      {
        std::lock_guard lock(ctx.Mutex);
        ctx.Conns.erase(conn);
      }
      delete conn;
      *socketContext = nullptr;
    }
  } catch (...) {
    // Without its record the connection is only watched by the read time-out.
  }
}

// One listening socket for both IP versions (IPv4 alone without IPv6), or
// for the one address given.
int OpenListenSocket(const std::string& address, uint16_t port, uint16_t& bound) {
  std::array<uint8_t, 16> a6{};
  bool v4 = false;
  bool any = address.empty();
  if (!any && !ParseIpAddress(address, a6, &v4))
    throw EZentaException("BindAddress: \"" + address + "\" is not an IPv4 or IPv6 address.");
  int fd = -1;
  bool useV6 = !v4;
  if (useV6) fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 && any) {
    useV6 = false;
    v4 = true;
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  } else if (!useV6) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  }
  std::string shown =
      any ? (useV6 ? "[::]" : "0.0.0.0")
          : (v4 ? address : (address.front() == '[' ? address : "[" + address + "]"));
  shown += ":" + std::to_string(port);
  if (fd < 0)
    throw EZentaException("Could not create socket for " + shown + ". " + std::strerror(errno));
  int on = 1, off = 0;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  int rc;
  if (useV6) {
    // Every address: both versions on one socket; one IPv6 address: only it.
    int only = any || !std::memcmp(a6.data(), &in6addr_any, 16) ? off : on;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    if (!any) std::memcpy(&a.sin6_addr, a6.data(), 16);
    a.sin6_port = htons(port);
    rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (any)
      a.sin_addr.s_addr = htonl(INADDR_ANY);
    else
      std::memcpy(&a.sin_addr, a6.data() + 12, 4);
    a.sin_port = htons(port);
    rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0 || listen(fd, SOMAXCONN) != 0) {
    int err = errno;
    close(fd);
    if (err == EADDRINUSE)
      throw EZentaException("Could not bind socket to " + shown +
                            ". Address and port are already in use.");
    throw EZentaException("Could not bind socket to " + shown + ". " + std::strerror(err));
  }
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  bound = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                         : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  return fd;
}

// Room for the connections allowed: the soft limit of open files is raised
// towards the hard one (where the unit did not already set it).
void RaiseFileLimit(unsigned connections) {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
  rlim_t want = static_cast<rlim_t>(connections) + 256;
  if (rl.rlim_cur >= want || rl.rlim_cur == RLIM_INFINITY) return;
  rl.rlim_cur = rl.rlim_max == RLIM_INFINITY || rl.rlim_max > want ? want : rl.rlim_max;
  setrlimit(RLIMIT_NOFILE, &rl);
}

void StopDaemon(MHD_Daemon* d, TServerContext* ctx, int listenFd) {
  {
    std::lock_guard lock(ctx->Mutex);
    ctx->WatchStop = true;
  }
  ctx->Cv.notify_all();
  if (ctx->Watch.joinable()) ctx->Watch.join();
  MHD_stop_daemon(d);  // closes the connections, joins the pool's threads
  if (listenFd >= 0) close(listenFd);
  delete ctx;
}

}  // namespace

void THttpServer::TServerContext::RunWatch() {
  // Often enough that a cut comes soon after the deadline.
  auto period = std::chrono::milliseconds(std::clamp<int64_t>(DeadlineMs / 8, 100, 1000));
  std::unique_lock lock(Mutex);
  while (!WatchStop) {
    Cv.wait_for(lock, period, [this] { return WatchStop; });
    if (WatchStop) break;
    int64_t now = NowMs();
    for (TConn* conn : Conns) {
      if (conn->Cut) continue;
      int64_t start = conn->StartMs.load();
      if (start == 0) {
        if (conn->NeedBaseline.exchange(false)) {
          conn->Baseline = BytesReceived(conn->Fd);
          continue;
        }
        // A request whose first bytes have come but whose headers have not.
        if (BytesReceived(conn->Fd) > conn->Baseline)
          conn->StartMs.compare_exchange_strong(start, now);
      } else if (start > 0 && now - start >= DeadlineMs) {
        shutdown(conn->Fd, SHUT_RDWR);  // the library sees the end and closes it
        conn->Cut = true;
      }
    }
  }
}

void THttpServer::TServerContext::CutInFlight() {
  std::lock_guard lock(Mutex);
  for (TConn* conn : Conns)
    if (!conn->Cut && conn->StartMs.load() == -1) {
      shutdown(conn->Fd, SHUT_RDWR);
      conn->Cut = true;
    }
}

int THttpServer::AbandonedStops() { return gAbandonedStops.load(); }

THttpServer::THttpServer()
    : FHandler([](const TWebRequest& rq, TWebResponse& rs) {
        WebRequestHandler().HandleRequest(rq, rs);
      }) {}

THttpServer::~THttpServer() { SetActive(false); }

void THttpServer::SetActive(bool active) {
  if (active == Active()) return;
  if (!active) {
    MHD_Daemon* d = FDaemon;
    TServerContext* ctx = FContext;
    int fd = FListenFd;
    FDaemon = nullptr;
    FContext = nullptr;
    FListenFd = -1;
    ctx->Stopping.store(true);  // requests on open connections: 503
    MHD_quiesce_daemon(d);
    shutdown(fd, SHUT_RDWR);  // new connections are refused, not queued
    if (ctx->InFlight.WaitIdle(std::chrono::milliseconds(StopGrace))) {
      StopDaemon(d, ctx, fd);
      return;
    }
    // A handler outlives the grace: its client is cut, and the library's
    // threads are joined once it returns, without holding the stop.
    ctx->CutInFlight();
    gAbandonedStops.fetch_add(1);
    std::thread([d, ctx, fd] {
      StopDaemon(d, ctx, fd);
      gAbandonedStops.fetch_sub(1);
    }).detach();
    return;
  }

  auto ctx = std::make_unique<TServerContext>();
  ctx->Allowed = TAddressList::Parse(AllowedClients);
  ctx->Handler = FHandler;
  ctx->MaxRequestSize = MaxRequestSize;
  ctx->BodyBudget = RequestBodyBudget;
  ctx->DeadlineMs = static_cast<int64_t>(RequestDeadline ? RequestDeadline : 1) * 1000;
  unsigned pool = ThreadPoolSize;
  if (!pool) pool = std::max(1u, std::thread::hardware_concurrency());
  if (PinThreads && pool > 1) {
    std::vector<int> cpus = AllowedProcessors();
    if (cpus.size() == pool) ctx->Processors = std::move(cpus);
  }
  unsigned limit = std::max(MaxConnections, pool);  // the library divides it among the threads
  RaiseFileLimit(limit);
  uint16_t bound = 0;
  int fd = OpenListenSocket(BindAddress, FBoundPort ? FBoundPort : DefaultPort, bound);
  unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC;
  MHD_OptionItem options[] = {
      {MHD_OPTION_LISTEN_SOCKET, fd, nullptr},
      {MHD_OPTION_THREAD_POOL_SIZE, static_cast<intptr_t>(pool), nullptr},
      {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(limit), nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(ReadTimeout), nullptr},
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(kConnectionMemory), nullptr},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&RequestCompleted), ctx.get()},
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&ConnectionNotice), ctx.get()},
      {MaxConnectionsPerClient ? MHD_OPTION_PER_IP_CONNECTION_LIMIT : MHD_OPTION_END,
       static_cast<intptr_t>(MaxConnectionsPerClient), nullptr},
      {MHD_OPTION_END, 0, nullptr}};
  MHD_Daemon* d = MHD_start_daemon(flags, 0, nullptr, nullptr, &AccessHandler, ctx.get(),
                                   MHD_OPTION_ARRAY, options, MHD_OPTION_END);
  if (!d) {
    close(fd);
    throw EZentaException("Could not start the HTTP server on port " + std::to_string(bound));
  }
  try {
    ctx->Watch = std::thread([c = ctx.get()] { c->RunWatch(); });
  } catch (...) {
    MHD_stop_daemon(d);
    close(fd);
    throw;
  }
  FDaemon = d;
  FListenFd = fd;
  FBoundPort = bound;
  FPoolSize = pool;
  FContext = ctx.release();
}

}  // namespace zenta
