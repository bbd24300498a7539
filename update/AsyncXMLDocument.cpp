/*
 * Downloads an XML document on a worker thread and installs it on the main thread. SetActive
 * starts a thread that runs Fetch and Parse, then posts the result to the main event loop, which
 * stores it in TShared under the mutex before calling OnAsyncLoad. LoadXML reaches the same end
 * state directly from a text. Both go through Stop first, which cancels and joins the old worker
 * and raises Generation, so that a completion still queued from an earlier load is dropped.
 */
#include "update/AsyncXMLDocument.h"

#include <atomic>
#include <mutex>
#include <pugixml.hpp>
#include <thread>

#include "platform/com/XMLDocument.h"
#include "platform/core/Exceptions.h"
#include "platform/core/SysUtils.h"
#include "platform/net/CurlLibrary.h"
#include "platform/runtime/EventLoop.h"

namespace zenta {

struct TAsyncXMLDocument::TShared {
  mutable std::mutex Mutex;
  // Below guarded by Mutex.
  std::string FileName;
  bool Active = false;
  bool Loaded = false;
  uint64_t Generation = 0;
  std::string LoadError;
  // Made through the class-activation entry points; null while empty.
  std::shared_ptr<pugi::xml_document> Document;
  // The running load (joined by the main thread).
  std::thread Worker;
  std::shared_ptr<std::atomic<bool>> Cancel;
};

namespace {

struct TFetch {
  std::string Body;
  const std::function<bool()>* Cancel;
  bool TooLarge = false;
};

// Returning fewer bytes than were offered makes libcurl end the transfer with a write error;
// TooLarge lets Fetch name the real cause. A body of exactly MaxDocumentSize bytes still passes.
size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* f = static_cast<TFetch*>(user);
  size_t n = size * count;
  if (static_cast<int64_t>(f->Body.size() + n) > TAsyncXMLDocument::MaxDocumentSize) {
    f->TooLarge = true;
    return 0;
  }
  f->Body.append(data, n);
  return n;
}

// A nonzero result makes libcurl abort the transfer. The function behind the pointer is empty when
// the caller gave no Cancel, hence the first test.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* f = static_cast<TFetch*>(user);
  return (*f->Cancel && (*f->Cancel)()) ? 1 : 0;
}

// libcurl wants a file URL without blanks and other reserved characters in
// the path; the text of the source keeps them as written.
std::string EscapeFileURL(const std::string& url) {
  if (!StartsText("file://", url)) return url;
  std::string out = url.substr(0, 7);
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : url.substr(7)) {
    // The percent sign is escaped too: a file name that really contains "%20" becomes "%2520",
    // which decodes back to the name as written, while a blank (0x20) becomes "%20".
    if (c <= ' ' || c == '%' || c == '#' || c == '?' || c >= 0x7F) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string TAsyncXMLDocument::Fetch(const std::string& URL, const std::function<bool()>& Cancel) {
  const TCurlLibrary& lib = Curl();
  CURL* c = lib.EasyInit();
  if (!c) throw EZentaException("Cannot create an HTTP client session");
  TFetch f;
  f.Cancel = &Cancel;
  char errbuf[CURL_ERROR_SIZE] = "";
  std::string url = EscapeFileURL(URL);
  lib.EasySetopt(c, CURLOPT_URL, url.c_str());
  lib.EasySetopt(c, CURLOPT_PROTOCOLS_STR, "http,https,file");
  // A redirect may not lead to a file URL, although the first URL may be one.
  lib.EasySetopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  lib.EasySetopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  lib.EasySetopt(c, CURLOPT_MAXREDIRS, 10L);
  lib.EasySetopt(c, CURLOPT_NOSIGNAL, 1L);
  lib.EasySetopt(c, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
  lib.EasySetopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  lib.EasySetopt(c, CURLOPT_LOW_SPEED_TIME, 15L);
  // HTTP statuses from 400 up become errors, so a server's error page is not parsed as the
  // document.
  lib.EasySetopt(c, CURLOPT_FAILONERROR, 1L);
  lib.EasySetopt(c, CURLOPT_ERRORBUFFER, errbuf);
  lib.EasySetopt(c, CURLOPT_WRITEFUNCTION, &Collect);
  lib.EasySetopt(c, CURLOPT_WRITEDATA, &f);
  lib.EasySetopt(c, CURLOPT_NOPROGRESS, 0L);
  lib.EasySetopt(c, CURLOPT_XFERINFOFUNCTION, &Progress);
  lib.EasySetopt(c, CURLOPT_XFERINFODATA, &f);
  CURLcode rc = lib.EasyPerform(c);
  lib.EasyCleanup(c);
  // Tested before rc, which would report only a general write error for this case.
  if (f.TooLarge)
    throw EZentaException("The document " + URL + " is larger than " + IntToStr(MaxDocumentSize) +
                          " bytes");
  if (rc != CURLE_OK)
    throw EZentaException("Cannot load " + URL + ": " +
                          (errbuf[0] ? std::string(errbuf) : lib.EasyStrerror(rc)));
  return std::move(f.Body);
}

TAsyncXMLDocument::TAsyncXMLDocument() : FShared(std::make_shared<TShared>()) {}

TAsyncXMLDocument::~TAsyncXMLDocument() { Stop(); }

std::string TAsyncXMLDocument::FileName() const {
  std::lock_guard<std::mutex> lock(FShared->Mutex);
  return FShared->FileName;
}

void TAsyncXMLDocument::SetFileName(const std::string& Value) {
  std::lock_guard<std::mutex> lock(FShared->Mutex);
  FShared->FileName = Value;
}

bool TAsyncXMLDocument::Active() const {
  std::lock_guard<std::mutex> lock(FShared->Mutex);
  return FShared->Active;
}

bool TAsyncXMLDocument::Loaded() const {
  std::lock_guard<std::mutex> lock(FShared->Mutex);
  return FShared->Loaded;
}

std::string TAsyncXMLDocument::LoadError() const {
  std::lock_guard<std::mutex> lock(FShared->Mutex);
  return FShared->LoadError;
}

// Fn runs with a non-recursive mutex held, so it must not call this object's other methods, which
// lock it again.
void TAsyncXMLDocument::Read(const std::function<void(const pugi::xml_document&)>& Fn) const {
  static const pugi::xml_document empty;
  std::lock_guard<std::mutex> lock(FShared->Mutex);
  Fn(FShared->Document ? *FShared->Document : empty);
}

void TAsyncXMLDocument::Stop() {
  std::thread worker;
  {
    std::lock_guard<std::mutex> lock(FShared->Mutex);
    // A completion already posted carries the old number and is ignored when it runs: a load begun
    // at generation 1 no longer matches once this makes it 2.
    ++FShared->Generation;
    FShared->Active = false;
    FShared->Loaded = false;
    FShared->LoadError.clear();
    FShared->Document.reset();
    if (FShared->Cancel) *FShared->Cancel = true;
    // The thread is moved out so that the join happens without the lock; readers on other threads
    // need not wait for the transfer to end. A finished worker also stays joinable until it is
    // joined here, and assigning over or destroying a joinable std::thread terminates the program.
    worker = std::move(FShared->Worker);
  }
  if (worker.joinable()) worker.join();
}

namespace {
std::shared_ptr<pugi::xml_document> Parse(const std::string& body, const std::string& source,
                                          std::string& error) {
  std::shared_ptr<pugi::xml_document> doc = MakeXMLDocument();
  pugi::xml_parse_result r =
      doc->load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_auto);
  if (!r) {
    error = "The document " + source + " is not XML: " + r.description() + " at offset " +
            IntToStr(r.offset);
    doc.reset();
  }
  return doc;
}
}  // namespace

void TAsyncXMLDocument::LoadXML(const std::string& Text) {
  Stop();
  std::string error;
  auto doc = Parse(Text, FileName(), error);
  std::lock_guard<std::mutex> lock(FShared->Mutex);
  FShared->Active = true;
  FShared->Loaded = true;
  FShared->LoadError = error;
  FShared->Document = std::move(doc);
}

// Active stays true after a failed load, so a retry needs false and then true. A new file name
// likewise takes effect only at the next activation, because the URL is copied when the load
// starts.
void TAsyncXMLDocument::SetActive(bool Value) {
  if (Value == Active()) return;
  Stop();
  if (!Value) return;
  std::lock_guard<std::mutex> lock(FShared->Mutex);
  FShared->Active = true;
  uint64_t generation = FShared->Generation;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  FShared->Cancel = cancel;
  std::string url = FShared->FileName;
  std::weak_ptr<TShared> weak = FShared;
  // Completion runs on the main thread; the handler is read there, so a
  // document destroyed meanwhile (weak pointer expired) is left alone.
  std::function<void(int)>* handler = &OnAsyncLoad;
  FShared->Worker = std::thread([weak, generation, cancel, url, handler] {
    std::shared_ptr<pugi::xml_document> doc;
    std::string error;
    // An exception leaving a thread function would terminate the process, so the reason travels to
    // the main thread as text.
    try {
      doc = Parse(Fetch(url, [cancel] { return cancel->load(); }), url, error);
    } catch (const std::exception& e) {
      error = e.what();
      doc.reset();
    }
    if (cancel->load()) return;
    // The extra shared holder lets the posted closure, whose own captures are const, move the
    // document out.
    auto result = std::make_shared<std::shared_ptr<pugi::xml_document>>(std::move(doc));
    TEventLoop::Main().Post([weak, generation, result, error, handler] {
      auto shared = weak.lock();
      if (!shared) return;
      {
        std::lock_guard<std::mutex> lock(shared->Mutex);
        if (shared->Generation != generation || !shared->Active) return;
        shared->Document = std::move(*result);
        shared->LoadError = error;
        shared->Loaded = true;
      }
      // Called after the lock is released, so the handler can use Read, LoadError or SetActive
      // without deadlock.
      if (*handler) (*handler)(StateComplete);
    });
  });
}

}  // namespace zenta
