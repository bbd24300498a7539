#include "platform/net/CurlLibrary.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "platform/core/Exceptions.h"

namespace zenta {

namespace {

template <typename F>
void Resolve(void* handle, const std::string& soname, const char* name, F& target) {
  ::dlerror();
  void* symbol = ::dlsym(handle, name);
  if (!symbol) {
    const char* why = ::dlerror();
    throw EZentaException("Cannot load " + std::string(name) + " from " + soname + ": " +
                          (why ? why : "symbol not found"));
  }
  target = reinterpret_cast<F>(symbol);
}

}  // namespace

TCurlLibrary LoadCurlLibrary(const std::string& soname) {
  // Never closed: handles and callbacks may outlive any owner here.
  void* handle = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    throw EZentaException("Cannot load " + soname + ": " + (why ? why : "unknown error"));
  }
  TCurlLibrary l{};
  Resolve(handle, soname, "curl_global_init", l.global_init);
  Resolve(handle, soname, "curl_easy_init", l.easy_init);
  Resolve(handle, soname, "curl_easy_cleanup", l.easy_cleanup);
  Resolve(handle, soname, "curl_easy_reset", l.easy_reset);
  Resolve(handle, soname, "curl_easy_setopt", l.easy_setopt);
  Resolve(handle, soname, "curl_easy_perform", l.easy_perform);
  Resolve(handle, soname, "curl_easy_getinfo", l.easy_getinfo);
  Resolve(handle, soname, "curl_easy_strerror", l.easy_strerror);
  Resolve(handle, soname, "curl_slist_append", l.slist_append);
  Resolve(handle, soname, "curl_slist_free_all", l.slist_free_all);
  if (CURLcode rc = l.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
    throw EZentaException(soname + ": curl_global_init failed: " + l.easy_strerror(rc));
  return l;
}

const TCurlLibrary& Curl() {
  static std::once_flag once;
  static TCurlLibrary library{};
  static std::string error;  // set once, read only afterwards
  std::call_once(once, [] {
    try {
      library = LoadCurlLibrary(CurlLibraryName);
    } catch (const EZentaException& e) {
      error = e.Message();
    }
  });
  if (!error.empty()) throw EZentaException(error);
  return library;
}

}  // namespace zenta
