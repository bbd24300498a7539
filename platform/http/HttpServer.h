// The HTTP server of the web service host, on libmicrohttpd's internal epoll
// with a pool of ThreadPoolSize threads (default: one per processor). It
// listens on one port of BindAddress (default every IPv4 and IPv6 address:
// one dual-stack socket, IPv4 only where the host has no IPv6), keeps
// connections alive with no cap on requests per connection, and hands every
// request to a handler (by default the process-wide web request handler).
// Handlers run on the pool's threads: a handler that waits holds one of
// them, so nothing a handler calls may wait on the network or on a disk
// commit for long.
//
// Limits (settings, with defaults), so that hostile clients cannot starve
// the others; a refused or cut connection costs no more than its socket:
//   MaxConnections          4096  connections open at once; more wait in the
//                                 listen queue;
//   MaxConnectionsPerClient   64  connections from one address; more are
//                                 closed at once;
//   ReadTimeout             30 s  a connection that sends nothing for this
//                                 long is closed;
//   RequestDeadline         10 s  a request (headers and body) must arrive
//                                 within this time of its first byte, however
//                                 slowly it trickles, or the connection is cut;
//   MaxRequestSize       256 KiB  a larger body is answered 413 with a text;
//   RequestBodyBudget     32 MiB  bodies being received at once; a body that
//                                 would go beyond it is answered 503 at once;
//   headers beyond about 4 KiB    answered 431 by the library.
// AllowedClients (a list of addresses and CIDR ranges, default everyone):
// a request from any other address is answered 403 before its body is read.
//
// Thread-safety: SetActive and the settings belong to one controlling
// thread (the service's worker thread); the handler runs on the pool's
// threads. Deactivation stops accepting, answers further requests on open
// connections 503, lets requests in flight finish for StopGrace, then closes
// everything; a handler still running then is abandoned (its connection is
// cut and the library's threads are joined in the background), so it cannot
// hold the stop.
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

  static constexpr unsigned DefaultMaxConnections = 4096;
  static constexpr unsigned DefaultMaxConnectionsPerClient = 64;
  static constexpr unsigned DefaultReadTimeout = 30;
  static constexpr unsigned DefaultRequestDeadline = 10;
  static constexpr size_t DefaultMaxRequestSize = 256 * 1024;
  static constexpr size_t DefaultRequestBodyBudget = 32 * 1024 * 1024;

  THttpServer();
  ~THttpServer();
  THttpServer(const THttpServer&) = delete;
  THttpServer& operator=(const THttpServer&) = delete;

  void SetHandler(THandler handler) { FHandler = std::move(handler); }
  uint16_t DefaultPort = 0;    // 0: a free port chosen by the system
  std::string BindAddress;     // "": every address
  std::string AllowedClients;  // "": everyone
  unsigned MaxConnections = DefaultMaxConnections;
  unsigned MaxConnectionsPerClient = DefaultMaxConnectionsPerClient;  // 0: no limit
  unsigned ThreadPoolSize = 0;                                        // 0: one per processor
  unsigned ReadTimeout = DefaultReadTimeout;                          // seconds
  unsigned RequestDeadline = DefaultRequestDeadline;                  // seconds
  size_t MaxRequestSize = DefaultMaxRequestSize;
  size_t RequestBodyBudget = DefaultRequestBodyBudget;
  unsigned StopGrace = 2000;  // milliseconds
  // When the pool has one thread for each processor the process may run on,
  // each thread keeps to its own processor: no two of them share one while
  // another is left to other programs (with the clients on the same two
  // processors: a fifth more requests per second, fewer slow answers). Off,
  // the system moves them as it sees fit, which suits a machine whose
  // processors are busy with other work, where a pinned thread could not
  // move away from a busy neighbour.
  bool PinThreads = false;

  bool Active() const { return FDaemon != nullptr; }
  // Opens or closes the listening socket. Opening raises EZentaException
  // with the socket's error naming the address and port, e.g. "Could not
  // bind socket to [::]:8090. Address and port are already in use.", or
  // naming a bad BindAddress or AllowedClients entry.
  void SetActive(bool active);
  // The port listened on (after the first activation: the port bound, which
  // later activations use again).
  uint16_t BoundPort() const { return FBoundPort; }
  // Forgets the bound port: the next activation binds DefaultPort.
  void ClearBindings() { FBoundPort = 0; }
  // The threads serving connections of the active server.
  unsigned PoolSize() const { return FPoolSize; }

  // Stops of servers whose handlers were abandoned and are still running.
  static int AbandonedStops();

  struct TServerContext;

 private:
  MHD_Daemon* FDaemon = nullptr;
  TServerContext* FContext = nullptr;
  int FListenFd = -1;
  uint16_t FBoundPort = 0;
  unsigned FPoolSize = 0;
  THandler FHandler;
};

}  // namespace zenta
