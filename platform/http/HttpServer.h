// The HTTP server of the web service host, on libmicrohttpd: it listens on
// every IPv4 and IPv6 address of one port (one dual-stack socket; IPv4 only
// where the host has no IPv6), serves each connection on a thread of its
// own (or on a pool of ThreadPoolSize threads when set), keeps connections
// alive with no cap on requests per connection, and hands every request to a
// handler (by default the process-wide web request handler).
//
// Limits (settings, with defaults):
//   ReadTimeout    30 s   a connection that sends nothing for this long is
//                         closed, so a silent or trickling client holds its
//                         thread no longer;
//   MaxRequestSize 1 MiB  a larger body is answered 413 with a clear text
//                         and the connection is closed;
//   MaxConnections 0      0: the library's own limit.
//
// Thread-safety: SetActive and the settings belong to one controlling
// thread (the service's worker thread); the handler runs on connection
// threads. Deactivation closes the listening socket and the open
// connections and waits for their threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/http/HTTPApp.h"

struct MHD_Daemon;

namespace zenta {

class THttpServer {
 public:
  using THandler = std::function<void(const TWebRequest&, TWebResponse&)>;

  THttpServer();
  ~THttpServer();
  THttpServer(const THttpServer&) = delete;
  THttpServer& operator=(const THttpServer&) = delete;

  void SetHandler(THandler handler) { FHandler = std::move(handler); }
  uint16_t DefaultPort = 0;  // 0: a free port chosen by the system
  unsigned MaxConnections = 0;
  unsigned ThreadPoolSize = 0;
  unsigned ReadTimeout = 30;  // seconds
  size_t MaxRequestSize = 1 << 20;

  bool Active() const { return FDaemon != nullptr; }
  // Opens or closes the listening socket. Opening raises EZentaException
  // with the socket's error, e.g. "Could not bind socket. Address and port
  // are already in use.".
  void SetActive(bool active);
  // The port listened on (after the first activation: the port bound, which
  // later activations use again).
  uint16_t BoundPort() const { return FBoundPort; }
  // Forgets the bound port: the next activation binds DefaultPort.
  void ClearBindings() { FBoundPort = 0; }

  struct TServerContext;

 private:
  MHD_Daemon* FDaemon = nullptr;
  std::unique_ptr<TServerContext> FContext;
  uint16_t FBoundPort = 0;
  THandler FHandler;
};

}  // namespace zenta
