// Web requests, responses, web modules and the process-wide web request
// handler that lends a module instance to each request.
//
// The handler keeps at most MaxConnections module instances in use at a
// time (32 unless set); a request beyond that is refused with an error page
// ("Maximum number of concurrent connections exceeded.  Please try again
// later"). A module that finished a request is kept by its thread for that
// thread's next request (so a busy port takes no lock per request), or
// returned to the pool, and freed only at process end.
//
// Thread-safety: HandleRequest runs on the server's pool threads at once; the
// pool is guarded by the handler's lock. A module instance serves one
// request at a time. One handler per process (WebRequestHandler()): the
// threads' modules refer to it until they end.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zenta {

struct TWebRequest {
  std::string Method;    // "GET", "POST", ...
  std::string PathInfo;  // "/soap/IClientWebService", without query
  std::string Scheme = "http";
  std::string Host;  // the Host header: name and port as the client wrote them
  std::string Body;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::vector<std::pair<std::string, std::string>> QueryFields;

  // Header and query lookups ignore letter case of the name; "" when absent.
  std::string GetHeader(std::string_view name, bool* present = nullptr) const;
  // The header's value in place; nullptr when absent.
  const std::string* FindHeader(std::string_view name) const;
  std::string QueryField(std::string_view name) const;
};

struct TWebResponse {
  int StatusCode = 200;
  std::string ContentType;
  std::string Content;
  std::vector<std::pair<std::string, std::string>> CustomHeaders;
};

class TWebModule {
 public:
  virtual ~TWebModule() = default;
  // Answers the request; false when no action handled it.
  virtual bool HandleRequest(const TWebRequest& request, TWebResponse& response) = 0;
};

using TWebModuleFactory = std::function<std::unique_ptr<TWebModule>()>;

inline constexpr const char* MaxConnectionsExceededText =
    "Maximum number of concurrent connections exceeded.  Please try again later";

class TWebRequestHandler {
 public:
  // The module class; set by the program entry before the server opens.
  void SetWebModuleFactory(TWebModuleFactory factory);
  void SetMaxConnections(int max);
  int MaxConnections() const;
  int ActiveCount() const;
  int InactiveCount() const;
  // Lends a module to the request; errors become an error page (500).
  void HandleRequest(const TWebRequest& request, TWebResponse& response);

 private:
  struct TThreadModule;
  // Back to the pool, unless the factory changed since the module was made.
  void Park(std::unique_ptr<TWebModule> module, uint64_t version);

  std::atomic<int> FMaxConnections{32};
  std::atomic<int> FActive{0};
  std::atomic<uint64_t> FVersion{0};  // changed with the factory, under FMutex
  mutable std::mutex FMutex;
  // State below is protected by FMutex.
  TWebModuleFactory FFactory;
  std::vector<std::unique_ptr<TWebModule>> FCache;
};

TWebRequestHandler& WebRequestHandler();

// HTML-escapes &, <, >, " and '.
std::string HtmlEscape(std::string_view text);

}  // namespace zenta
