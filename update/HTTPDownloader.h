// THTTPDownloader: downloads a list of files over HTTP(S) into a download
// folder, resuming partial files, with progress per file and for the list.
//
// Each item is examined first (InitDownload: HEAD, then the final file on
// disk decides Completed, Ready or Error) and then transferred
// (StartDownload). A file being received lives beside its final name with
// ".parts" appended and is renamed to the final name only when it holds
// exactly the announced size. A ".parts" file is continued with a range
// request only when it was made for the same server file (its creation
// time, set to the server's Last-Modified when it was made, matches) and is
// shorter than the announced size; otherwise it is started again from 0.
//
// Failures: HTTP failures are recorded in the item (StatusCode, StatusText,
// state Error) and reported by ErrorOccured and ErrorText; failures of the
// client (no connection within ConnectionTimeout, no byte for
// ResponseTimeout, name resolution, certificate) and of file operations
// raise out of InitDownloads and StartDownloads; what was received is kept
// and the item goes back to Ready (it is no longer transferring).
//
// Target names: FullPath never leaves the download folder. A target whose
// file name is empty, "." or "..", or a relative target with a ".." folder,
// is refused: the item goes to Error with the status text "Invalid target
// file name: <name>". Old final files go to the trash through the shell's
// file operations, except when a path holds a wildcard or the locale's list
// separator, which those operations would read as several files: such a
// file is deleted or renamed directly.
//
// Thread-safety: all operations run on the caller's thread (the engine's
// main thread); transfers are synchronous and the progress events run on
// that thread. Nothing here takes a lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/core/Classes.h"
#include "update/HTTPClient.h"

namespace zenta {

class TStream;
class THTTPDownloader;

enum class THTTPDownloadState : uint8_t { dsNone, Error, Ready, Downloading, Completed };
ZENTA_ENUM(THTTPDownloadState, dsNone, Error, Ready, Downloading, Completed)
enum class THTTPDownloadCancelType : uint8_t { ctNone, Canceling, Aborting };
ZENTA_ENUM(THTTPDownloadCancelType, ctNone, Canceling, Aborting)

// Status code given to a refused target name (ERROR_INVALID_NAME).
constexpr int32_t InvalidTargetStatusCode = 123;

class THTTPDownloadItem : public TCollectionItem {
  ZENTA_CLASS(THTTPDownloadItem, TCollectionItem)
 public:
  explicit THTTPDownloadItem(TCollection* Collection);
  ~THTTPDownloadItem() override;

  THTTPDownloader* Downloader() const;
  THTTPClient* HTTPClient() const;

  THTTPDownloadState State() const { return FState; }
  const std::string& SourceURL() const { return FSourceURL; }
  void SetSourceURL(const std::string& Value) { FSourceURL = Value; }
  const std::string& TargetFile() const { return FTargetFile; }
  void SetTargetFile(const std::string& Value);
  TStream* TargetStream() const { return FTargetStream; }
  // An outside stream; the item does not own it.
  void SetTargetStream(TStream* Value);
  int32_t StatusCode() const { return FStatusCode; }
  const std::string& StatusText() const { return FStatusText; }
  int64_t ContentLength() const { return FContentLength; }
  TDateTime ModifiedDate() const { return FModifiedDate; }
  int64_t StartPosition() const { return FStartPosition; }
  int64_t EndPosition() const { return FEndPosition; }
  bool AcceptRanges() const { return FAcceptRanges; }
  THTTPDownloadCancelType CancelType() const { return FCancelType; }
  const std::shared_ptr<THTTPResponse>& Response() const { return FResponse; }

  // The final file's path inside the download folder; creates its folder.
  // Raises EZentaException "Invalid target file name: ..." for a refused
  // name and EOSError when the folder cannot be made.
  std::string FullPath();

  virtual void InitDownload();
  virtual void StartDownload();
  virtual void CancelDownload() { FCancelType = THTTPDownloadCancelType::Canceling; }
  virtual void AbortDownload() { FCancelType = THTTPDownloadCancelType::Aborting; }

  static void DescribeProperties(TPropertyBuilder<THTTPDownloadItem>& p) {
    p.Prop("State", &THTTPDownloadItem::FState);
    p.Prop("SourceURL", &THTTPDownloadItem::FSourceURL, &THTTPDownloadItem::SetSourceURL);
    p.Prop("TargetFile", &THTTPDownloadItem::FTargetFile, &THTTPDownloadItem::SetTargetFile);
    p.Prop("StatusCode", &THTTPDownloadItem::FStatusCode);
    p.Prop("StatusText", &THTTPDownloadItem::FStatusText);
  }

 private:
  friend class THTTPDownloader;
  void FreeOwnStream();
  bool RefuseTarget();  // true (item in Error) when the target name is refused
  void Finish();
  void SetError(int32_t Code, const std::string& Text);

  int64_t FStartPosition = -1;
  int64_t FEndPosition = -1;
  int64_t FContentLength = -1;
  TDateTime FModifiedDate = 0;
  uint32_t FTimeStart = 0;
  THTTPDownloadCancelType FCancelType = THTTPDownloadCancelType::ctNone;
  std::shared_ptr<THTTPResponse> FResponse;
  std::string FSourceURL;
  std::string FTargetFile;
  TStream* FTargetStream = nullptr;
  bool FOwnStream = false;
  THTTPDownloadState FState = THTTPDownloadState::dsNone;
  std::string FStatusText;
  int32_t FStatusCode = 0;
  bool FAcceptRanges = false;
};

class THTTPDownloadItems : public TOwnedCollection {
  ZENTA_CLASS(THTTPDownloadItems, TOwnedCollection)
 public:
  explicit THTTPDownloadItems(THTTPDownloader* Owner);
  THTTPDownloadItem* Items(int Index) const {
    return static_cast<THTTPDownloadItem*>(TCollection::Items(Index));
  }
};

// Sender (the item), AStartPosition, AEndPosition, AContentLength,
// AReadCount, ATimeStart, ATime, Abort.
using TDownloadFileProgressEvent =
    TEvent<TObject*, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, bool&>;
// Sender, Current (the item), CurrentLength, CurrentReadCount, TotalLength,
// TotalReadCount, LastItemAbort.
using TDownloadProgressEvent =
    TEvent<TObject*, THTTPDownloadItem*, int64_t, int64_t, int64_t, int64_t, bool&>;

class THTTPDownloader : public TComponent {
  ZENTA_CLASS(THTTPDownloader, TComponent)
 public:
  explicit THTTPDownloader(TComponent* Owner);
  ~THTTPDownloader() override;

  // The client in use. Made on first use with a connection time-out of
  // 5000 ms, a response time-out of 15000 ms, the proxy settings and the
  // certificate event; a client set from outside replaces (and frees) an
  // owned one and is not owned.
  THTTPClient* HTTPClient();
  void SetHTTPClient(THTTPClient* Value);
  const TProxySettings& ProxySettings() const { return FProxySettings; }
  void SetProxySettings(const TProxySettings& Value);
  bool CancelDownload = false;  // read by nothing

  THTTPDownloadItems* Items() const { return FItems.get(); }
  const std::string& DownloadFolder() const { return FDownloadFolder; }
  void SetDownloadFolder(const std::string& Value) { FDownloadFolder = Value; }
  int64_t TotalContentLength() const { return FTotalContentLength; }
  int64_t TotalDownloaded() const { return FTotalDownloaded; }

  TDownloadProgressEvent OnProgress;
  TDownloadFileProgressEvent OnItemProgress;
  TValidateCertificateEvent OnValidateServerCertificate;

  // The item whose URL and target both equal the arguments (letter case
  // ignored), else a new one in state dsNone.
  THTTPDownloadItem* Add(const std::string& ASourceURL, const std::string& ATargetFile);
  void ClearStates();
  // Items neither Completed nor in Error (a transfer cut or canceled) go
  // back to dsNone, so that the next InitDownloads examines them again.
  void ClearUnfinishedStates();
  void InitDownloads();
  void StartDownloads();
  void PauseDownloads();
  void AbortDownloads();
  bool ErrorOccured() const;
  // One line per item in Error: "<file name> : <StatusCode> - <StatusText>" CR LF.
  std::string ErrorText() const;

  virtual void DoItemProgress(THTTPDownloadItem* Item, int64_t AStartPosition, int64_t AEndPosition,
                              int64_t AContentLength, int64_t AReadCount, int64_t ATimeStart,
                              int64_t ATime, bool& Abort);
  virtual void DoProgress(THTTPDownloadItem* Current, int64_t CurrentLength,
                          int64_t CurrentReadCount, int64_t TotalLength, int64_t TotalReadCount,
                          bool& LastItemAbort);

  static void DescribeProperties(TPropertyBuilder<THTTPDownloader>& p) {
    p.Prop("DownloadFolder", &THTTPDownloader::FDownloadFolder,
           &THTTPDownloader::SetDownloadFolder);
    p.Prop("OnProgress", &THTTPDownloader::OnProgress, &THTTPDownloader::OnProgress);
    p.Prop("OnItemProgress", &THTTPDownloader::OnItemProgress, &THTTPDownloader::OnItemProgress);
  }

 protected:
  void Notification(TComponent* Component, TOperation Operation) override;

 private:
  friend class THTTPDownloadItem;
  THTTPClient* FHTTPClient = nullptr;
  bool FOwnHTTPClient = false;
  TProxySettings FProxySettings;
  std::unique_ptr<THTTPDownloadItems> FItems;
  std::string FDownloadFolder;
  int64_t FTotalContentLength = 0;
  int64_t FTotalDownloaded = 0;
};

}  // namespace zenta
