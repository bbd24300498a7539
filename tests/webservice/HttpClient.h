// A small libcurl client for the tests: one request, status, content type
// and body; bounded in time.
#pragma once

#include <curl/curl.h>

#include <string>
#include <vector>

namespace zenta::test {

// Status stays 0 when no response arrived, so Code has to be read to tell a failed transfer from
// an HTTP error.
struct THttpResult {
  long Status = 0;
  std::string ContentType;
  std::string Body;
  CURLcode Code = CURLE_OK;
};

// libcurl may hand over the body in several pieces, so each is appended. Returning another count
// than it passed in would abort the transfer.
inline size_t CollectBody(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// headers: "Name: value" lines; a body makes a POST unless method says otherwise.
inline THttpResult Http(const std::string& method, const std::string& url,
                        const std::string& body = "", const std::vector<std::string>& headers = {},
                        long timeoutSeconds = 20) {
  THttpResult r;
  CURL* curl = curl_easy_init();
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "POST" || !body.empty()) {
    // libcurl keeps this pointer and does not copy the body, which therefore has to live until the
    // transfer ends. The explicit size allows NUL bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.Body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  r.Code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.Status);
  // Points into memory of the handle, so it is copied before the cleanup; null means no
  // Content-Type was received.
  char* ct = nullptr;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &ct);
  if (ct) r.ContentType = ct;
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return r;
}

}  // namespace zenta::test
