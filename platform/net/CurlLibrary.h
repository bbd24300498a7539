// libcurl, opened with dlopen at the first call to Curl() rather than linked:
// most runs of the service and of zentactl never make an HTTP request, and
// linking it maps some thirty libraries into every process at start.
// The functions the project calls are resolved once and curl_global_init is
// run once; all of it is thread-safe. A program or test that links libcurl
// itself gets the same library (same soname), loaded once.
#pragma once

#include <curl/curl.h>

#include <string>

namespace zenta {

// curl's functions: GlobalInit is curl_global_init, EasySetopt
// curl_easy_setopt, and so on.
struct TCurlLibrary {
  CURLcode (*GlobalInit)(long flags);
  CURL* (*EasyInit)();
  void (*EasyCleanup)(CURL* handle);
  void (*EasyReset)(CURL* handle);
  CURLcode (*EasySetopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*EasyPerform)(CURL* handle);
  CURLcode (*EasyGetinfo)(CURL* handle, CURLINFO info, ...);
  const char* (*EasyStrerror)(CURLcode code);
  curl_slist* (*SlistAppend)(curl_slist* list, const char* text);
  void (*SlistFreeAll)(curl_slist* list);
};

// The soname opened.
inline constexpr const char* CurlLibraryName = "libcurl.so.4";

// Opens the library SONAME, resolves the functions and runs
// curl_global_init; throws EZentaException naming the library and the
// loader's error when any of it fails. Curl() does this once.
TCurlLibrary LoadCurlLibrary(const std::string& soname);

// The loaded library. Throws EZentaException naming the library and the
// loader's error when it or one of its functions cannot be loaded, or when
// curl_global_init fails; the next call tries no more and throws the same.
const TCurlLibrary& Curl();

}  // namespace zenta
