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
  Resolve(handle, soname, "curl_global_init", l.GlobalInit);
  Resolve(handle, soname, "curl_easy_init", l.EasyInit);
  Resolve(handle, soname, "curl_easy_cleanup", l.EasyCleanup);
  Resolve(handle, soname, "curl_easy_reset", l.EasyReset);
  Resolve(handle, soname, "curl_easy_setopt", l.EasySetopt);
  Resolve(handle, soname, "curl_easy_perform", l.EasyPerform);
  Resolve(handle, soname, "curl_easy_getinfo", l.EasyGetinfo);
  Resolve(handle, soname, "curl_easy_strerror", l.EasyStrerror);
  Resolve(handle, soname, "curl_slist_append", l.SlistAppend);
  Resolve(handle, soname, "curl_slist_free_all", l.SlistFreeAll);
  if (CURLcode rc = l.GlobalInit(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
    throw EZentaException(soname + ": curl_global_init failed: " + l.EasyStrerror(rc));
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
