// TZentaClientWebData: the update engine. One instance, ZentaClientWebData,
// is made by the program entry and owned by the general application object.
// Once an hour it reads the update settings and the vendor's version list,
// decides whether a newer version exists for the site's family, checks which
// of its files already lie in the media folder and, at the scheduled moment,
// downloads the missing ones.
//
// Threads: the timers, the catalogue's completion and the downloads run on
// the event loop's thread (the main thread); a download runs synchronously
// inside the download timer's handler. CopyStatusTo, SetUpdateStatus,
// VersionInfo, Start, Stop, OnLive and SetOnLive may be called from any
// thread.
//
// Locking: the status is guarded by FStatusMutex, held only for short
// state steps (a status call only takes the shared wire copy under it),
// never across a transfer, a file operation or a catalogue call, so a SOAP
// call never waits for a running download. Saves of the settings file are
// serialised by FSaveMutex (taken before the status lock, never the other
// way round). The downloader belongs to the main thread: a client's request
// to examine every file again is posted there.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/core/Classes.h"
#include "update/VersionCatalogue.h"
#include "webservice/ClientWebServiceIntf.h"

namespace zenta {

class TEventLoop;
class TTimer;
class THTTPDownloader;
class THTTPDownloadItem;

// The engine's error codes and program events (kind error, category 3).
constexpr int32_t UpdateRunErrorCode = 1;
constexpr uint32_t UpdateOSErrorEvent = 33;
constexpr uint32_t UpdateRunErrorEvent = 34;
constexpr int32_t UpdateNoFamilyErrorCode = 34;
constexpr int32_t UpdateListErrorCode = 35;
// Information event (category 1) with the time left until the download.
constexpr uint32_t UpdateWaitEvent = 39;

constexpr uint32_t CheckFirstInterval = 6000;
constexpr uint32_t CheckHourInterval = 3600000;
constexpr uint32_t DownloadRetryInterval = 60000;
constexpr uint32_t DownloadMaxInterval = 2147483647;

// The longest DownloadPath a client may set.
constexpr size_t MaxDownloadPathLength = 4096;

class TZentaClientWebData : public TDataModule {
  ZENTA_CLASS(TZentaClientWebData, TDataModule)
 public:
  explicit TZentaClientWebData(TComponent* owner);
  // Timers on another loop (tests).
  TZentaClientWebData(TComponent* owner, TEventLoop& loop);
  ~TZentaClientWebData() override;

  // Start: DownloadTimer off, CheckTimer on with its first interval (6 s).
  // Stop: both off. A running download finishes first.
  void Start();
  void Stop();
  // Whether the service runs against the vendor's live systems; a change
  // chooses the version list's source again.
  bool OnLive() const;
  void SetOnLive(bool Value);

  // Where the version list comes from; call before Start. Replaces the
  // catalogue (the running loads are stopped).
  void SetCatalogueSettings(const TCatalogueSettings& Settings);

  // Copies the engine's status into Target (its writers run).
  void CopyStatusTo(TUpdateStatus& Target) const;
  // Takes the client's wishes into the engine's status: the family is
  // merged (never narrowed), NewValues is copied in and, when a stored value
  // changed, the settings are saved. NewValues comes back as the engine left
  // it. Raises EZentaException for a DownloadPath that is not an absolute
  // plain path (nothing is changed then).
  void SetUpdateStatus(TUpdateStatus& NewValues);
  // The XML of one version or of the whole list; nullptr after a failure
  // (error 37). The caller gets its own copy.
  std::shared_ptr<const TXMLData> VersionInfo(const std::string& Version);

  // Chooses the list's source and stops the documents.
  void Clear();
  // Reads the settings; on success the state becomes Unknown and both
  // documents start loading. False after a failure (error 33).
  bool Load();
  // Writes the settings, then applies the end-of-save rule. False after a
  // failure (error 36).
  bool Save();

  // Event handlers (main thread).
  void CheckTimerTimer(TObject* Sender);
  void DownloadTimerTimer(TObject* Sender);
  void ZentaSurumlerAsyncLoad(int State);

  TTimer* DownloadTimer() const { return FDownloadTimer; }
  TTimer* CheckTimer() const { return FCheckTimer; }
  THTTPDownloader* HTTPDownloader() const { return FHTTPDownloader; }
  // Main thread only.
  TVersionCatalogue& Catalogue() { return *FCatalogue; }

 private:
  void Init(TEventLoop& loop);
  void HTTPDownloaderItemProgress(TObject* Sender, int64_t AStartPosition, int64_t AEndPosition,
                                  int64_t AContentLength, int64_t AReadCount, int64_t ATimeStart,
                                  int64_t ATime, bool& Abort);
  void HTTPDownloaderProgress(TObject* Sender, THTTPDownloadItem* Current, int64_t CurrentLength,
                              int64_t CurrentReadCount, int64_t TotalLength, int64_t TotalReadCount,
                              bool& LastItemAbort);
  // Under FStatusMutex.
  void SetDownloadTimerInterval();
  void EndOfSave();
  // Fills the downloader and answers the state the files on disk call for
  // (Unknown: leave the state as it is). Main thread, without the lock.
  TUpdateState CheckDownloadedFiles();
  void BuildDownloadList();
  void EndFailedRun();
  void RecordError(int32_t Code, uint32_t EventId, const std::string& Message);

  TEventLoop* FLoop = nullptr;
  TTimer* FDownloadTimer = nullptr;  // owned as components
  TTimer* FCheckTimer = nullptr;
  THTTPDownloader* FHTTPDownloader = nullptr;
  std::unique_ptr<TVersionCatalogue> FCatalogue;
  std::atomic<bool> FChecking{false};  // the check timer's tag
  std::atomic<bool> FOnLive{false};
  std::atomic<bool> FCanceled{false};     // a progress call saw Canceling
  std::atomic<bool> FDownloading{false};  // a transfer runs
  // Work posted to the loop runs only while this lives (both on the loop's
  // thread).
  std::shared_ptr<int> FAlive = std::make_shared<int>(0);

  // The status lock for a step that may change the status: the readers'
  // copy is dropped before the lock is released.
  class TStatusLock {
   public:
    explicit TStatusLock(const TZentaClientWebData& owner)
        : FOwner(owner), FLock(owner.FStatusMutex) {}
    ~TStatusLock() { FOwner.FStatusWire.reset(); }
    TStatusLock(const TStatusLock&) = delete;
    TStatusLock& operator=(const TStatusLock&) = delete;

   private:
    const TZentaClientWebData& FOwner;
    std::lock_guard<std::mutex> FLock;
  };

  std::mutex FSaveMutex;  // taken before FStatusMutex
  mutable std::mutex FStatusMutex;
  // State below is protected by FStatusMutex.
  TUpdateStatus FUpdateStatus;
  // The status as the wire carries it, read once and shared by the status
  // calls until the status changes, so that concurrent calls hold the lock
  // only to take it. Empty when stale.
  mutable std::shared_ptr<const TUpdateStatus::TWireValues> FStatusWire;
};

// The single engine instance while it exists, else nullptr.
TZentaClientWebData* ZentaClientWebData();

// The product version of a downloaded file as the engine compares it:
// "%d.%.2d%s" of the first product-version word's high and low halves and
// the character 96 + the high half of the second word; empty when the file
// carries no version information or cannot be read.
std::string FileVersionText(const std::string& Path);

}  // namespace zenta
