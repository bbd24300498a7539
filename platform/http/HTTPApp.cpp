#include "platform/http/HTTPApp.h"

#include <exception>

#include "platform/core/SysUtils.h"

namespace zenta {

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

void TWebRequestHandler::SetWebModuleFactory(TWebModuleFactory factory) {
  std::lock_guard lock(FMutex);
  FFactory = std::move(factory);
  FCache.clear();
}

void TWebRequestHandler::SetMaxConnections(int max) {
  std::lock_guard lock(FMutex);
  FMaxConnections = max;
}

int TWebRequestHandler::MaxConnections() const {
  std::lock_guard lock(FMutex);
  return FMaxConnections;
}

int TWebRequestHandler::ActiveCount() const {
  std::lock_guard lock(FMutex);
  return FActive;
}

int TWebRequestHandler::InactiveCount() const {
  std::lock_guard lock(FMutex);
  return static_cast<int>(FCache.size());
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
  std::unique_ptr<TWebModule> module;
  TWebModuleFactory factory;
  {
    std::lock_guard lock(FMutex);
    if (FActive >= FMaxConnections) {
      ErrorPage(response, MaxConnectionsExceededText);
      return;
    }
    ++FActive;
    if (!FCache.empty()) {
      module = std::move(FCache.back());
      FCache.pop_back();
    } else {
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
  std::lock_guard lock(FMutex);
  --FActive;
  if (module) FCache.push_back(std::move(module));
}

TWebRequestHandler& WebRequestHandler() {
  static TWebRequestHandler* handler = new TWebRequestHandler;  // lives to process end
  return *handler;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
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
