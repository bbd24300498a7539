// TZentaClientWebData: the update engine. One instance, ZentaClientWebData,
// is made by the program entry and owned by the general application object.
// Once an hour it reads the update settings and the vendor's version list,
// decides whether a newer version exists for the site's family, checks which
// of its files already lie in the media folder and, at the scheduled moment,
// downloads the missing ones.
//
// Threads: the timers, the catalogue's completion and the downloads run on
// the event loop's thread (the main thread); a download runs synchronously
// inside the download timer's handler. A client's save of the settings runs
// on the engine's saving thread, in the order asked, so a request never
// waits on the settings file's lock. CopyStatusTo, SetUpdateStatus,
// VersionInfo, Start, Stop, WaitForSaves, OnLive and SetOnLive may be called
// from any thread.
//
// Locking: the status lives in a TGuardedStatus, reached only through its
// reader and writer locks, held for short state steps (a status call only
// takes the shared wire copy under it), never across a transfer, a file
// operation, a catalogue call or an event entry, so a SOAP call never waits
// for a running download or a save. Saves of the settings file are
// serialised by FSaveMutex (taken before the status lock, never the other
// way round). The downloader belongs to the main thread: a client's request
// to examine every file again is posted there.
//
// Lifetime: the HTTP server must stop before the engine goes; the
// destructor also waits for every call that took the engine through
// TEngineUse to return, so a late request never reaches a freed engine.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/Classes.h"
#include "update/GuardedStatus.h"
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
// Information events (kind 3, category 1) of a download run: started (the
// version, the folder and the number of files), complete (the bytes in the
// folder), canceled by a client.
constexpr uint32_t UpdateStartEvent = 40;
constexpr uint32_t UpdateCompleteEvent = 41;
constexpr uint32_t UpdateCancelEvent = 42;
// Warning (kind 4, category 3): a media file was deleted, with its path and
// the reason.
constexpr uint32_t UpdateMediaDeletedEvent = 43;
// Error 34's text when no family is set.
constexpr const char* UpdateNoFamilyText = "Güncel versiyon kontrolü için ürün ailesi belirtilmemiş.";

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
  // Waits for the calls in flight (TEngineUse) and writes a save still
  // asked for before it returns.
  ~TZentaClientWebData() override;

  // Start: DownloadTimer off, CheckTimer on with its first interval (6 s).
  // Stop: both off, and no client's change turns the download timer on
  // until the next Start (a paused service downloads nothing). A running
  // download finishes first.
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
  // changed, the end-of-save state step is taken at once and the write of
  // the settings is handed to the saving thread (a failed write records
  // error 36 there); without a known data folder the save fails at once
  // (error 36) and the state stays as the client sent it. A new download schedule examines every file again.
  // NewValues comes back as the engine left it. Raises EZentaException for a
  // DownloadPath that is not an absolute plain path (nothing is changed
  // then).
  void SetUpdateStatus(TUpdateStatus& NewValues);
  // Returns when every save asked for so far has been written (or failed).
  void WaitForSaves();
  // The XML of one version or of the whole list; nullptr after a failure
  // (error 37). The caller gets its own copy.
  std::shared_ptr<const TXMLData> VersionInfo(const std::string& Version);

  // Chooses the list's source and stops the documents.
  void Clear();
  // Reads the settings; on success the state becomes Unknown and both
  // documents start loading. False after a failure (error 33).
  bool Load();
  // Writes the settings, then applies the end-of-save rule. False after a
  // failure (error 36). Runs on the caller's thread.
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
  using TReader = TGuardedStatus::TReader;
  using TWriter = TGuardedStatus::TWriter;

  void Init(TEventLoop& loop);
  void HTTPDownloaderItemProgress(TObject* Sender, int64_t AStartPosition, int64_t AEndPosition,
                                  int64_t AContentLength, int64_t AReadCount, int64_t ATimeStart,
                                  int64_t ATime, bool& Abort);
  void HTTPDownloaderProgress(TObject* Sender, THTTPDownloadItem* Current, int64_t CurrentLength,
                              int64_t CurrentReadCount, int64_t TotalLength, int64_t TotalReadCount,
                              bool& LastItemAbort);
  // Under the writer lock (the status and the timers change together).
  void SetDownloadTimerInterval(const TWriter& Status);
  void EndOfSave(const TWriter& Status);
  // Fills the downloader and answers the state the files on disk call for
  // (Unknown: leave the state as it is). Main thread, without the lock.
  TUpdateState CheckDownloadedFiles();
  void DeleteOutdatedMedia(const std::string& Path, const std::string& FileVersion,
                           const std::string& Version);
  void BuildDownloadList();
  void RunDownloads();
  void EndFailedRun();
  void RecordError(int32_t Code, uint32_t EventId, const std::string& Message);
  // Writes the settings file; false (error 36 recorded) after a failure.
  bool WriteSettings();
  void QueueSave();
  void SaverLoop();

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

  std::mutex FSaveMutex;  // taken before the status lock
  TGuardedStatus FStatus;
  // The last failure to read the version list that was logged (main
  // thread): the same failure at the next check is not logged again.
  std::string FLastListError;

  // The saving thread and its queue: asked counts the saves asked for,
  // done the saves the thread has finished; a save writes the status as it
  // is when it runs, so saves asked while one waits are written by one.
  std::mutex FSaverMutex;
  std::condition_variable FSaverWake;
  std::condition_variable FSaverDone;
  uint64_t FSavesAsked = 0;  // below guarded by FSaverMutex
  uint64_t FSavesDone = 0;
  bool FSaverStop = false;
  std::thread FSaver;
};

// The single engine instance while it exists, else nullptr. For the
// engine's own thread; a request takes a TEngineUse instead.
TZentaClientWebData* ZentaClientWebData();

// A request's use of the single engine: while it lives the engine is not
// destroyed. Empty when no engine exists (or it is being destroyed).
class TEngineUse {
 public:
  TEngineUse();
  ~TEngineUse();
  TEngineUse(const TEngineUse&) = delete;
  TEngineUse& operator=(const TEngineUse&) = delete;
  explicit operator bool() const { return FEngine != nullptr; }
  TZentaClientWebData* operator->() const { return FEngine; }

 private:
  TZentaClientWebData* FEngine;
};

// The product version of a downloaded file as the engine compares it:
// "%d.%.2d%s" of the first product-version word's high and low halves and
// the character 96 + the high half of the second word; empty when the file
// carries no version information or cannot be read.
std::string FileVersionText(const std::string& Path);

}  // namespace zenta
