/*
 * Builds a table of function pointers into the library and hands it out by value, with curl's
 * global setup already run. Curl() keeps one such table for the whole process behind a once flag,
 * next to the text of a failed attempt, so callers share a single load and may hold on to the
 * reference.
 */
#include "platform/net/CurlLibrary.h"

#include <mutex>
#include <string>

#include "platform/core/DynamicLibrary.h"
#include "platform/core/Exceptions.h"

namespace zenta {

TCurlLibrary LoadCurlLibrary(const std::string& soname) {
  void* handle = OpenDynamicLibrary(soname);
  TCurlLibrary l{};
  ResolveSymbol(handle, soname, "curl_global_init", l.GlobalInit);
  ResolveSymbol(handle, soname, "curl_easy_init", l.EasyInit);
  ResolveSymbol(handle, soname, "curl_easy_cleanup", l.EasyCleanup);
  ResolveSymbol(handle, soname, "curl_easy_reset", l.EasyReset);
  ResolveSymbol(handle, soname, "curl_easy_setopt", l.EasySetopt);
  ResolveSymbol(handle, soname, "curl_easy_perform", l.EasyPerform);
  ResolveSymbol(handle, soname, "curl_easy_getinfo", l.EasyGetinfo);
  ResolveSymbol(handle, soname, "curl_easy_strerror", l.EasyStrerror);
  ResolveSymbol(handle, soname, "curl_slist_append", l.SlistAppend);
  ResolveSymbol(handle, soname, "curl_slist_free_all", l.SlistFreeAll);
  // The pointers must be resolved before this point, because both the setup and the text for a
  // failing code are called through the table.
  if (CURLcode rc = l.GlobalInit(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
    throw EZentaException(soname + ": curl_global_init failed: " + l.EasyStrerror(rc));
  return l;
}

const TCurlLibrary& Curl() {
  static std::once_flag once;
  static TCurlLibrary library{};
  static std::string error;  // set once, read only afterwards
  return LoadOnce(once, library, error, [] { return LoadCurlLibrary(CurlLibraryName); });
}

}  // namespace zenta
