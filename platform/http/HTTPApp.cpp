/*
 * Runs web requests on reusable modules, none of which serves two requests at once. HandleRequest
 * takes the module its thread kept from the last request, else one from the shared cache, else a
 * new one from the factory, and afterwards keeps it for the thread. A version number, raised when
 * the factory is set, marks older modules as unusable. The mutex guards factory and cache; the
 * request count and version are atomic.
 */
#include "platform/http/HTTPApp.h"

#include <exception>

#include "platform/core/SysUtils.h"

namespace zenta {

// The first match wins. The pointer leads into Headers, so it is good only until they change.
const std::string* TWebRequest::FindHeader(std::string_view name) const {
  for (const auto& [k, v] : Headers)
    if (SameText(k, name)) return &v;
  return nullptr;
}

std::string TWebRequest::GetHeader(std::string_view name, bool* present) const {
  const std::string* v = FindHeader(name);
  if (present) *present = v != nullptr;
  return v ? *v : std::string();
}

std::string TWebRequest::QueryField(std::string_view name) const {
  for (const auto& [k, v] : QueryFields)
    if (SameText(k, name)) return v;
  return "";
}

// The module a thread used last, kept for its next request.
struct TWebRequestHandler::TThreadModule {
  TWebRequestHandler* Owner = nullptr;
  uint64_t Version = 0;
  std::unique_ptr<TWebModule> Module;
  // Runs at thread exit and hands the module back for other threads. Owner is a plain pointer, so
  // the handler must outlive the threads that used it.
  ~TThreadModule() {
    if (Owner && Module) Owner->Park(std::move(Module), Version);
  }
};

void TWebRequestHandler::SetWebModuleFactory(TWebModuleFactory factory) {
  std::lock_guard lock(FMutex);
  FFactory = std::move(factory);
  FCache.clear();
  FVersion.store(FVersion.load() + 1);
}

void TWebRequestHandler::SetMaxConnections(int max) { FMaxConnections.store(max); }

int TWebRequestHandler::MaxConnections() const { return FMaxConnections.load(); }

int TWebRequestHandler::ActiveCount() const { return FActive.load(); }

int TWebRequestHandler::InactiveCount() const {
  std::lock_guard lock(FMutex);
  return static_cast<int>(FCache.size());
}

void TWebRequestHandler::Park(std::unique_ptr<TWebModule> module, uint64_t version) {
  std::lock_guard lock(FMutex);
  if (version == FVersion.load()) FCache.push_back(std::move(module));
}

namespace {
void ErrorPage(TWebResponse& response, const std::string& text) {
  response.StatusCode = 500;
  response.ContentType = "text/html; charset=utf-8";
  response.Content =
      "<html><body><h1>Internal Server Error</h1><p>" + HtmlEscape(text) + "</p></body></html>";
}
}  // namespace

void TWebRequestHandler::HandleRequest(const TWebRequest& request, TWebResponse& response) {
  // fetch_add gives the count before this request: with a limit of 2, the third one sees 2, takes
  // its count back and gets the error page.
  if (FActive.fetch_add(1) >= FMaxConnections.load(std::memory_order_relaxed)) {
    FActive.fetch_sub(1);
    ErrorPage(response, MaxConnectionsExceededText);
    return;
  }
  struct TLeave {
    std::atomic<int>& Active;
    ~TLeave() { Active.fetch_sub(1); }
  } leave{FActive};

  thread_local TThreadModule mine;
  uint64_t version = FVersion.load(std::memory_order_acquire);
  std::unique_ptr<TWebModule> module;
  // Moved out, so a request made from inside this one finds no module here and gets another.
  if (mine.Owner == this && mine.Version == version) module = std::move(mine.Module);
  mine.Module.reset();  // one made before the factory changed
  TWebModuleFactory factory;
  if (!module) {
    std::lock_guard lock(FMutex);
    // Read again under the lock, so that the version belongs to the module or factory taken here
    // even if SetWebModuleFactory ran in between.
    version = FVersion.load();
    if (!FCache.empty()) {
      module = std::move(FCache.back());
      FCache.pop_back();
    } else {
      // Only copied here and called after the lock is released, so a slow factory does not hold up
      // other threads.
      factory = FFactory;
    }
  }
  try {
    if (!module) {
      if (!factory) throw std::runtime_error("No web module class is set");
      module = factory();
    }
    if (!module->HandleRequest(request, response)) {
      response.StatusCode = 404;
      response.ContentType = "text/html; charset=utf-8";
      response.Content = "<html><body>Not found</body></html>";
    }
  } catch (const std::exception& e) {
    ErrorPage(response, e.what());
  }
  // Empty when there was no factory or it threw; the error page is already set.
  if (!module) return;
  if (!mine.Module) {
    mine.Owner = this;
    mine.Version = version;
    mine.Module = std::move(module);
  } else {
    Park(std::move(module), version);  // a request inside a request
  }
}

TWebRequestHandler& WebRequestHandler() {
  // A thread that ends late still parks its module through Owner, which a destroyed handler would
  // break.
  static TWebRequestHandler* handler = new TWebRequestHandler;  // lives to process end
  return *handler;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      // Each input character is looked at once, so the ampersands added here are not escaped
      // again.
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace zenta
