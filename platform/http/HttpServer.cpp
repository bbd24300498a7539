#include "platform/http/HttpServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "platform/core/Exceptions.h"
#include "platform/core/SysUtils.h"

namespace zenta {

struct THttpServer::TServerContext {
  THttpServer::THandler* Handler;
  size_t MaxRequestSize;
};

namespace {

using TServerContext = THttpServer::TServerContext;

struct TRequestState {
  std::string Body;
  // The answer's bytes; they are sent after the handler returns, so they
  // live here until the request is completed.
  std::string Answer;
  bool TooLarge = false;
};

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

TWebResponse TooLarge(size_t limit) {
  TWebResponse r;
  r.StatusCode = 413;
  r.ContentType = "text/plain; charset=utf-8";
  r.Content = "Request body too large: the limit is " + std::to_string(limit) + " bytes.\n";
  return r;
}

MHD_Result AccessHandler(void* cls, MHD_Connection* connection, const char* url, const char* method,
                         const char*, const char* uploadData, size_t* uploadDataSize,
                         void** conCls) {
  auto* ctx = static_cast<TServerContext*>(cls);
  auto* state = static_cast<TRequestState*>(*conCls);
  if (!state) {
    state = new TRequestState;
    *conCls = state;
    const char* length =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (length) {
      char* end = nullptr;
      errno = 0;
      unsigned long long n = std::strtoull(length, &end, 10);
      if (errno == ERANGE || n > ctx->MaxRequestSize) state->TooLarge = true;
    }
    if (state->TooLarge) {
      TWebResponse r = TooLarge(ctx->MaxRequestSize);
      return Queue(connection, *state, r, true);
    }
    return MHD_YES;
  }
  if (*uploadDataSize) {
    if (!state->TooLarge && state->Body.size() + *uploadDataSize > ctx->MaxRequestSize)
      state->TooLarge = true;
    if (!state->TooLarge) state->Body.append(uploadData, *uploadDataSize);
    *uploadDataSize = 0;
    return MHD_YES;
  }
  if (state->TooLarge) {
    TWebResponse r = TooLarge(ctx->MaxRequestSize);
    return Queue(connection, *state, r, true);
  }

  TWebRequest request;
  request.Method = method ? method : "";
  request.PathInfo = url ? url : "/";
  request.Body = std::move(state->Body);
  request.Headers.reserve(8);
  MHD_get_connection_values(connection, MHD_HEADER_KIND, CollectKeyValue, &request.Headers);
  MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, CollectKeyValue,
                            &request.QueryFields);
  if (const std::string* host = request.FindHeader("Host")) request.Host = *host;
  TWebResponse response;
  try {
    (*ctx->Handler)(request, response);
  } catch (const std::exception& e) {
    response = TWebResponse();
    response.StatusCode = 500;
    response.ContentType = "text/plain; charset=utf-8";
    response.Content = e.what();
  }
  return Queue(connection, *state, response, false);
}

void RequestCompleted(void*, MHD_Connection*, void** conCls, MHD_RequestTerminationCode) {
  delete static_cast<TRequestState*>(*conCls);
  *conCls = nullptr;
}

// One listening socket for both IP versions (IPv4 alone without IPv6).
int OpenListenSocket(uint16_t port, uint16_t& bound) {
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool v6 = fd >= 0;
  if (!v6) fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    throw EZentaException(std::string("Could not create socket. ") + std::strerror(errno));
  int on = 1, off = 0;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  int rc;
  if (v6) {
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    a.sin6_port = htons(port);
    rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0 || listen(fd, SOMAXCONN) != 0) {
    int err = errno;
    close(fd);
    if (err == EADDRINUSE)
      throw EZentaException("Could not bind socket. Address and port are already in use.");
    throw EZentaException(std::string("Could not bind socket. ") + std::strerror(err));
  }
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  bound = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                         : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  return fd;
}

}  // namespace

THttpServer::THttpServer()
    : FHandler([](const TWebRequest& rq, TWebResponse& rs) {
        WebRequestHandler().HandleRequest(rq, rs);
      }) {}

THttpServer::~THttpServer() { SetActive(false); }

void THttpServer::SetActive(bool active) {
  if (active == Active()) return;
  if (!active) {
    MHD_Daemon* d = FDaemon;
    FDaemon = nullptr;
    MHD_stop_daemon(d);  // closes the socket and connections, joins their threads
    FContext.reset();
    return;
  }
  uint16_t bound = 0;
  int fd = OpenListenSocket(FBoundPort ? FBoundPort : DefaultPort, bound);
  auto* ctx = new TServerContext{&FHandler, MaxRequestSize};
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ITC;
  if (!ThreadPoolSize) flags |= MHD_USE_THREAD_PER_CONNECTION;
  MHD_OptionItem options[] = {
      {MHD_OPTION_LISTEN_SOCKET, fd, nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(ReadTimeout), nullptr},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&RequestCompleted), nullptr},
      {MaxConnections ? MHD_OPTION_CONNECTION_LIMIT : MHD_OPTION_END,
       static_cast<intptr_t>(MaxConnections), nullptr},
      {ThreadPoolSize ? MHD_OPTION_THREAD_POOL_SIZE : MHD_OPTION_END,
       static_cast<intptr_t>(ThreadPoolSize), nullptr},
      {MHD_OPTION_END, 0, nullptr}};
  // Compact the list: an END entry ends it early.
  MHD_OptionItem list[6];
  int n = 0;
  for (const MHD_OptionItem& o : options)
    if (o.option != MHD_OPTION_END) list[n++] = o;
  list[n] = {MHD_OPTION_END, 0, nullptr};
  MHD_Daemon* d = MHD_start_daemon(flags, 0, nullptr, nullptr, &AccessHandler, ctx,
                                   MHD_OPTION_ARRAY, list, MHD_OPTION_END);
  if (!d) {
    close(fd);
    delete ctx;
    throw EZentaException("Could not start the HTTP server on port " + std::to_string(bound));
  }
  FDaemon = d;
  FBoundPort = bound;
  FContext.reset(ctx);
}

}  // namespace zenta
