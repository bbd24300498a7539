// TAsyncXMLDocument: an XML document loaded asynchronously from an
// "https://", "http://" or "file://" URL. Making it active starts the load
// on a worker thread (libcurl, then pugixml; no DTD or external entity is
// processed); its completion is handed to the main event loop, which
// installs the document and calls OnAsyncLoad with state 4 (complete),
// whether the load succeeded (the document has a root) or failed
// (LoadError says why). Making it inactive stops a running load and
// empties the document.
//
// Limits: a document larger than MaxDocumentSize bytes is a load failure;
// connections time out after 5 s, a transfer without a byte for 15 s.
//
// Thread-safety: SetFileName, SetActive and OnAsyncLoad belong to the main
// thread. Active, Read and LoadError may be called from any thread; Read
// runs its function under the document's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pugi {
class xml_document;
}

namespace zenta {

class TAsyncXMLDocument {
 public:
  static constexpr int64_t MaxDocumentSize = 64ll << 20;
  static constexpr int StateComplete = 4;

  TAsyncXMLDocument();
  // Stops a running load and waits for its thread.
  ~TAsyncXMLDocument();
  TAsyncXMLDocument(const TAsyncXMLDocument&) = delete;
  TAsyncXMLDocument& operator=(const TAsyncXMLDocument&) = delete;

  std::string FileName() const;
  void SetFileName(const std::string& Value);
  bool Active() const;
  void SetActive(bool Value);
  std::string LoadError() const;
  bool Loaded() const;  // the completion has been handled

  // Calls Fn with the document (empty until a load completed) under the
  // document's lock.
  void Read(const std::function<void(const pugi::xml_document&)>& Fn) const;

  // Stops a running load and takes the document from a text at once
  // (active and complete, no event); a text that is not XML leaves the
  // document empty with LoadError set.
  void LoadXML(const std::string& Text);

  std::function<void(int)> OnAsyncLoad;

  // Fetches a whole resource (http, https or file); raises EZentaException
  // with the reason. Cancel, when given, stops the transfer when it turns
  // true.
  static std::string Fetch(const std::string& URL, const std::function<bool()>& Cancel = nullptr);

 private:
  struct TShared;
  void Stop();
  std::shared_ptr<TShared> FShared;
};

}  // namespace zenta
