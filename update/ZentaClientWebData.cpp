#include "update/ZentaClientWebData.h"

#include <dirent.h>
#include <unistd.h>

#include <cassert>
#include <cmath>
#include <vector>

#include "Common/source/v16/ConstExpander.h"
#include "Common/source/v16/EnvStrings.h"
#include "Common/source/v16/ProgramEvents.h"
#include "Common/source/v16/ShellFiles.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Format.h"
#include "platform/core/SysUtils.h"
#include "platform/core/UseCount.h"
#include "platform/runtime/EventLoop.h"
#include "platform/runtime/Timer.h"
#include "update/HTTPDownloader.h"
#include "update/PEVersion.h"
#include "update/UpdateSettings.h"
#include "webservice/SiteValues.h"

namespace zenta {

namespace {

std::atomic<TZentaClientWebData*> gInstance{nullptr};

// The engine requests may use, and how many uses are in flight. A use
// counts itself before it reads the engine, and the engine is withdrawn
// before the count is awaited, so no use sees an engine being destroyed.
std::atomic<TZentaClientWebData*> gUsable{nullptr};
TUseCount gUses;

// Event entries may wait on the log; never while the status lock is held.
void Report(uint32_t EventId, const std::string& Message, int Kind, uint16_t Category) {
  assert(!TGuardedStatus::HeldByThisThread() && "an event entry under the status lock");
  ReportProgramEvent(EventId, Message, Kind, Category);
}

// Copies of Name earlier deletions left in the trash ("Name", "Name.2",
// ...), with their information files, so that the trash keeps at most the
// newest copy of each media file.
void ForgetTrashedCopies(const std::string& Name) {
  std::string trash = TrashDirectory();
  if (trash.empty()) return;
  std::string files = trash + "/files", info = trash + "/info";
  DIR* dir = opendir(files.c_str());
  if (!dir) return;
  std::vector<std::string> copies;
  while (dirent* e = readdir(dir)) {
    std::string entry = e->d_name;
    if (entry == Name) {
      copies.push_back(entry);
    } else if (entry.size() > Name.size() + 1 && entry.compare(0, Name.size(), Name) == 0 &&
               entry[Name.size()] == '.' &&
               entry.find_first_not_of("0123456789", Name.size() + 1) == std::string::npos) {
      copies.push_back(entry);
    }
  }
  closedir(dir);
  for (const std::string& entry : copies) {
    unlink((files + "/" + entry).c_str());
    unlink((info + "/" + entry + ".trashinfo").c_str());
  }
}

// A client's media folder must name one plain absolute folder, so that no
// file of a download can land outside it.
void CheckDownloadPath(const std::string& Path) {
  if (Path.size() > MaxDownloadPathLength)
    throw EZentaException(Format("DownloadPath is longer than %d characters",
                                 static_cast<int>(MaxDownloadPathLength)));
  for (unsigned char c : Path)
    if (c < 0x20 || c == 0x7F) throw EZentaException("DownloadPath holds a control character");
  // Only machine-folder constants: nothing the client names is read.
  std::string expanded;
  try {
    expanded = NormalizePathDelimiters(ExpandClientPath(Path));
  } catch (const std::exception& e) {
    throw EZentaException(std::string("DownloadPath is not a usable folder: ") + e.what());
  }
  if (expanded.empty() || expanded[0] != PathDelim)
    throw EZentaException("DownloadPath is not an absolute path: " + ClientTextExcerpt(Path));
  for (const std::string& part : SplitString(expanded, PathDelim))
    if (part == "..")
      throw EZentaException("DownloadPath holds a \"..\" folder: " + ClientTextExcerpt(Path));
}

}  // namespace

std::string FileVersionText(const std::string& Path) {
  TPEFixedVersion v;
  if (!ReadPEFileVersion(Path, v)) return "";
  std::string text = Format("%d.%.2d", static_cast<int>(v.ProductVersionMS >> 16),
                            static_cast<int>(v.ProductVersionMS & 0xFFFF));
  // The letter is the character 96 + the high half (1 gives "a"), through
  // UTF-16 since the half may reach past the basic plane.
  uint32_t letter = 96 + (v.ProductVersionLS >> 16);
  std::u16string units;
  if (letter < 0x10000) {
    units += static_cast<char16_t>(letter);
  } else {
    units += static_cast<char16_t>(0xD800 + ((letter - 0x10000) >> 10));
    units += static_cast<char16_t>(0xDC00 + ((letter - 0x10000) & 0x3FF));
  }
  return text + Utf16ToUtf8(units);
}

// ---------------------------------------------------------------- life

TZentaClientWebData::TZentaClientWebData(TComponent* owner) : TDataModule(owner) {
  Init(TEventLoop::Main());
}

TZentaClientWebData::TZentaClientWebData(TComponent* owner, TEventLoop& loop) : TDataModule(owner) {
  Init(loop);
}

void TZentaClientWebData::Init(TEventLoop& loop) {
  SetName("ZentaClientWebData");
  FLoop = &loop;
  FDownloadTimer = new TTimer(this, loop);
  FDownloadTimer->SetName("DownloadTimer");
  FDownloadTimer->SetEnabled(false);
  FDownloadTimer->SetInterval(10000);
  FDownloadTimer->SetOnTimer([this](TObject* s) { DownloadTimerTimer(s); });
  FCheckTimer = new TTimer(this, loop);
  FCheckTimer->SetName("CheckTimer");
  FCheckTimer->SetEnabled(false);
  FCheckTimer->SetInterval(CheckFirstInterval);
  FCheckTimer->SetOnTimer([this](TObject* s) { CheckTimerTimer(s); });
  FHTTPDownloader = new THTTPDownloader(this);
  FHTTPDownloader->SetName("HTTPDownloader");
  FHTTPDownloader->OnItemProgress = [this](TObject* s, int64_t a, int64_t b, int64_t c, int64_t d,
                                           int64_t e, int64_t f, bool& abort) {
    HTTPDownloaderItemProgress(s, a, b, c, d, e, f, abort);
  };
  FHTTPDownloader->OnProgress = [this](TObject* s, THTTPDownloadItem* item, int64_t a, int64_t b,
                                       int64_t c, int64_t d, bool& abort) {
    HTTPDownloaderProgress(s, item, a, b, c, d, abort);
  };
  SetCatalogueSettings(TCatalogueSettings());
  FSaver = std::thread([this] { SaverLoop(); });
  gInstance.store(this);
  gUsable.store(this);
}

TZentaClientWebData::~TZentaClientWebData() {
  // No request reaches the engine from here on; the ones in flight end.
  TZentaClientWebData* usable = this;
  gUsable.compare_exchange_strong(usable, nullptr);
  gUses.WaitIdle();
  TZentaClientWebData* self = this;
  gInstance.compare_exchange_strong(self, nullptr);
  FAlive.reset();
  Stop();
  {
    std::lock_guard lock(FSaverMutex);
    FSaverStop = true;
  }
  FSaverWake.notify_all();
  if (FSaver.joinable()) FSaver.join();  // writes a save still asked for
  FCatalogue.reset();
}

void TZentaClientWebData::SetCatalogueSettings(const TCatalogueSettings& Settings) {
  FCatalogue = std::make_unique<TVersionCatalogue>(Settings);
  FCatalogue->OnError = [this](int32_t code, uint32_t, const std::string& message) {
    // The catalogue has reported the event already.
    TWriter s(FStatus);
    s->SetErrorCode(code);
    s->SetErrorText(message);
  };
  FCatalogue->ZentaSurumler().OnAsyncLoad = [this](int state) { ZentaSurumlerAsyncLoad(state); };
  FCatalogue->ZentaInfo().OnAsyncLoad = [](int) {};
}

void TZentaClientWebData::Start() {
  FDownloadTimer->SetEnabled(false);
  // A restart after a pause checks soon again, not an hour later.
  FCheckTimer->SetInterval(CheckFirstInterval);
  FCheckTimer->SetEnabled(true);
}

void TZentaClientWebData::Stop() {
  FDownloadTimer->SetEnabled(false);
  FCheckTimer->SetEnabled(false);
}

bool TZentaClientWebData::OnLive() const { return FOnLive.load(); }

void TZentaClientWebData::SetOnLive(bool Value) {
  if (FOnLive.exchange(Value) == Value) return;
  if (FCatalogue->ZentaSurumler().Active()) {
    Stop();
    Start();
  } else if (FLoop->InLoopThread()) {
    Clear();
  } else {
    // The catalogue belongs to the main thread.
    FLoop->Post([this, alive = std::weak_ptr<int>(FAlive)] {
      if (alive.lock()) Clear();
    });
  }
}

// ---------------------------------------------------------------- status

void TZentaClientWebData::CopyStatusTo(TUpdateStatus& Target) const {
  TUpdateStatus::ApplyWireValues(FStatus.Wire(), Target);
}

void TZentaClientWebData::RecordError(int32_t Code, uint32_t EventId, const std::string& Message) {
  {
    TWriter s(FStatus);
    s->SetErrorCode(Code);
    s->SetErrorText(Message);
  }
  Report(EventId, Message, 2, 3);
}

void TZentaClientWebData::SetUpdateStatus(TUpdateStatus& Value) {
  bool changed = false;
  bool recheck = false;
  bool canWrite = false;
  {
    TWriter own(FStatus);
    // A client that leaves the folder out keeps the engine's.
    if (Value.DownloadPath().empty()) Value.SetDownloadPath(own->DownloadPath());
    if (Value.DownloadPath() != own->DownloadPath()) CheckDownloadPath(Value.DownloadPath());
    TFamilySet added = FamilySet(Value.FamilyCode());
    TFamilySet old = FamilySet(own->FamilyCode());
    bool wider = (added & ~old).any();
    // A new schedule looks at the files again: media deleted by hand since
    // the last run are fetched, not reported complete.
    bool newSchedule = Value.DownloadSchedule() != own->DownloadSchedule() &&
                       TUpdateStatus::IsScheduleSet(Value.DownloadTime());
    changed = wider || Value.DownloadPath() != own->DownloadPath() ||
              Value.DownloadSchedule() != own->DownloadSchedule() ||
              Value.InstallAfterDownload() != own->InstallAfterDownload() ||
              Value.InstallSchedule() != own->InstallSchedule();
    if (!wider) {
      Value.SetFamilyCode(own->FamilyCode());
    } else {
      Value.SetFamilyCode(FamilySetText(old | added));
      if (own->State() == TUpdateState::DownloadComplete)
        Value.SetState(TUpdateState::WaitForAction);
    }
    if (newSchedule && own->State() == TUpdateState::DownloadComplete &&
        Value.State() == TUpdateState::DownloadComplete)
      Value.SetState(TUpdateState::WaitForAction);
    TUpdateState v = Value.State();
    recheck = newSchedule || (own->State() == TUpdateState::DownloadComplete &&
                              (v == TUpdateState::Unknown || v == TUpdateState::WaitForAction ||
                               v == TUpdateState::DownloadScheduled));
    TUpdateStatus::CopyObject(Value, *own);
    // The state step of the save is taken now; only the file's write waits
    // for the saving thread. Without a data folder the write cannot be
    // made at all: it fails at once below, as a save always did.
    canWrite = !Trim(DataFolder.Load()).empty();
    if (changed && canWrite) EndOfSave(own);
  }
  // The downloader belongs to the main thread.
  if (recheck)
    FLoop->Post([this, alive = std::weak_ptr<int>(FAlive)] {
      if (alive.lock()) FHTTPDownloader->ClearStates();
    });
  if (changed) {
    if (canWrite)
      QueueSave();
    else
      Save();
  }
  CopyStatusTo(Value);
}

std::shared_ptr<const TXMLData> TZentaClientWebData::VersionInfo(const std::string& Version) {
  return FCatalogue->VersionInfo(Version);
}

// ---------------------------------------------------------------- settings

void TZentaClientWebData::Clear() { FCatalogue->Clear(FOnLive.load()); }

bool TZentaClientWebData::Load() {
  TUpdateStatus read;
  CopyStatusTo(read);
  if (!LoadUpdateSettings(read, DataFolder.Load())) {
    TWriter s(FStatus);
    s->SetErrorCode(read.ErrorCode());
    s->SetErrorText(read.ErrorText());
    return false;
  }
  {
    TWriter s(FStatus);
    s->SetFamilyCode(read.FamilyCode());
    s->SetDownloadTime(read.DownloadTime());
    s->SetInstallTime(read.InstallTime());
    s->SetInstallAfterDownload(read.InstallAfterDownload());
    s->SetMAGDate(read.MAGDate());
    s->SetInstallLoginInfo(read.InstallLoginInfo());
    s->SetDownloadPath(read.DownloadPath());
    s->SetState(TUpdateState::Unknown);
    SetDownloadTimerInterval(s);
  }
  FCatalogue->Activate();
  return true;
}

bool TZentaClientWebData::WriteSettings() {
  std::lock_guard saving(FSaveMutex);
  TUpdateStatus copy;
  try {
    CopyStatusTo(copy);
    if (SaveUpdateSettings(copy, DataFolder.Load())) return true;
  } catch (...) {
    RecordUpdateError(copy, UpdateSaveErrorCode, UpdateSaveErrorCode,
                      "The update settings could not be saved");
  }
  TWriter s(FStatus);
  s->SetErrorCode(copy.ErrorCode());
  s->SetErrorText(copy.ErrorText());
  return false;
}

bool TZentaClientWebData::Save() {
  if (!WriteSettings()) return false;
  TWriter s(FStatus);
  EndOfSave(s);
  return true;
}

void TZentaClientWebData::QueueSave() {
  {
    std::lock_guard lock(FSaverMutex);
    ++FSavesAsked;
  }
  FSaverWake.notify_one();
}

void TZentaClientWebData::WaitForSaves() {
  std::unique_lock lock(FSaverMutex);
  const uint64_t asked = FSavesAsked;
  FSaverDone.wait(lock, [&] { return FSavesDone >= asked; });
}

void TZentaClientWebData::SaverLoop() {
  std::unique_lock lock(FSaverMutex);
  while (true) {
    FSaverWake.wait(lock, [&] { return FSaverStop || FSavesDone < FSavesAsked; });
    if (FSavesDone < FSavesAsked) {
      // One write takes the status as it is now: it covers every save asked
      // for until here.
      const uint64_t asked = FSavesAsked;
      lock.unlock();
      WriteSettings();
      lock.lock();
      FSavesDone = asked;
      FSaverDone.notify_all();
      continue;
    }
    return;  // stopping, and nothing is left to write
  }
}

void TZentaClientWebData::EndOfSave(const TWriter& s) {
  // A client's cancel during a transfer is left for the transfer to see;
  // the run applies this rule when it ends.
  if (FDownloading.load() && s->State() == TUpdateState::Canceling) return;
  if (s->State() == TUpdateState::DownloadComplete) {
    FDownloadTimer->SetEnabled(false);
  } else if (s->DownloadSchedule().empty()) {
    s->SetState(TUpdateState::WaitForAction);
    SetDownloadTimerInterval(s);
    FDownloadTimer->SetEnabled(false);
  } else {
    s->SetState(TUpdateState::DownloadScheduled);
    SetDownloadTimerInterval(s);
    FDownloadTimer->SetEnabled(true);
  }
}

void TZentaClientWebData::SetDownloadTimerInterval(const TWriter& s) {
  uint32_t interval = DownloadRetryInterval;
  TDateTime when = s->DownloadTime();
  TDateTime now = Now();
  if (TUpdateStatus::IsScheduleSet(when) && when >= now) {
    double ms = std::round((when - now) * MSecsPerDay);
    interval = ms > DownloadMaxInterval ? DownloadMaxInterval : static_cast<uint32_t>(ms);
  }
  FDownloadTimer->SetInterval(interval);
}

// ---------------------------------------------------------------- check

void TZentaClientWebData::CheckTimerTimer(TObject*) {
  if (FChecking.exchange(true)) return;
  try {
    Clear();
    Load();
  } catch (const std::exception& e) {
    RecordError(UpdateLoadErrorCode, UpdateLoadErrorCode, e.what());
  } catch (...) {
    RecordError(UpdateLoadErrorCode, UpdateLoadErrorCode, "The hourly check failed");
  }
  FCheckTimer->SetInterval(CheckHourInterval);
  FChecking.store(false);
}

void TZentaClientWebData::ZentaSurumlerAsyncLoad(int State) {
  if (State != TAsyncXMLDocument::StateComplete) return;
  try {
    std::string loadError = FCatalogue->ZentaSurumler().LoadError();
    if (!loadError.empty()) {
      // Shown in the status at every check, written to the log once while
      // the failure stays the same.
      std::string text = "The version list " + FCatalogue->ZentaSurumler().FileName() +
                         " cannot be read: " + loadError;
      {
        TWriter s(FStatus);
        s->SetErrorCode(UpdateListErrorCode);
        s->SetErrorText(text);
      }
      if (text != FLastListError) Report(UpdateListErrorCode, text, 2, 3);
      FLastListError = text;
      return;
    }
    if (!FLastListError.empty()) {
      FLastListError.clear();
      TWriter s(FStatus);
      if (s->ErrorCode() == UpdateListErrorCode) {
        s->SetErrorCode(0);
        s->SetErrorText("");
      }
    }
    std::string newest;
    if (!FCatalogue->NewestVersion(newest)) return;
    bool check = false;
    std::string family;
    {
      TWriter s(FStatus);
      s->SetVersion(newest);
      SetDownloadTimerInterval(s);
      if (newest == ProductVersion) {
        s->SetState(TUpdateState::UpToDate);
      } else if (newest < ProductVersion) {
        s->SetState(TUpdateState::Unknown);
      } else if (s->State() == TUpdateState::DownloadScheduled) {
        FDownloadTimer->SetEnabled(true);
      } else {
        check = true;
      }
      family = s->FamilyCode();
    }
    if (check) {
      // Without a family there is nothing to fetch yet; the client must act
      // (and with a schedule it hears why below).
      TUpdateState found = TUpdateState::WaitForAction;
      if (!family.empty()) found = CheckDownloadedFiles();
      TWriter s(FStatus);
      if (found != TUpdateState::Unknown) s->SetState(found);
    }
    bool noFamily = false;
    {
      TWriter s(FStatus);
      if (s->State() == TUpdateState::WaitForAction &&
          TUpdateStatus::IsScheduleSet(s->DownloadTime())) {
        if (!s->FamilyCode().empty()) {
          s->SetState(TUpdateState::DownloadScheduled);
          FDownloadTimer->SetEnabled(true);
        } else {
          noFamily = true;
        }
      }
    }
    if (noFamily) RecordError(UpdateNoFamilyErrorCode, UpdateNoFamilyErrorCode, UpdateNoFamilyText);
  } catch (const std::exception& e) {
    RecordError(UpdateListErrorCode, UpdateListErrorCode, e.what());
  }
}

void TZentaClientWebData::BuildDownloadList() {
  std::string version, path, family;
  {
    TReader s(FStatus);
    version = s->Version();
    path = s->DownloadPath();
    family = s->FamilyCode();
  }
  FCatalogue->BuildDownloadList(version, path, family, std::string(ProductVersion),
                                *FHTTPDownloader);
}

void TZentaClientWebData::DeleteOutdatedMedia(const std::string& Path,
                                              const std::string& FileVersion,
                                              const std::string& Version) {
  ForgetTrashedCopies(ExtractFileName(Path));
  bool deleted = ShellDeleteFiles(Path, "", sfoAllowUndo | sfoNoErrorDisplay | sfoSilent);
  Report(UpdateMediaDeletedEvent,
         (deleted ? "Deleted " : "Could not delete ") + Path + ": its version " + FileVersion +
             " is older than " + Version + " (fetched again at the next download)",
         1, 3);
}

TUpdateState TZentaClientWebData::CheckDownloadedFiles() {
  BuildDownloadList();
  std::string version;
  {
    TReader s(FStatus);
    version = s->Version();
  }
  THTTPDownloadItems* items = FHTTPDownloader->Items();
  bool allPresent = true;
  for (int i = 0; i < items->Count(); ++i) {
    std::string path;
    try {
      path = items->Items(i)->FullPath();
    } catch (const EZentaException& e) {
      // A refused target name is never present; the run reports it.
      if (e.ErrorCode() != InvalidTargetStatusCode) throw;
      allPresent = false;
      continue;
    }
    if (!FileExists(path)) {
      allPresent = false;
      continue;
    }
    std::string text = FileVersionText(path);
    // A file without version information (an archive) is taken as it is;
    // deleting it would fetch it again at every check.
    if (!text.empty() && text < version) {
      allPresent = false;
      DeleteOutdatedMedia(path, text, version);
    }
  }
  if (items->Count() == 0) return TUpdateState::Unknown;
  return allPresent ? TUpdateState::DownloadComplete : TUpdateState::WaitForAction;
}

// ---------------------------------------------------------------- download

void TZentaClientWebData::DownloadTimerTimer(TObject*) {
  uint32_t interval = FDownloadTimer->Interval();
  bool early = false;
  {
    TWriter s(FStatus);
    if (!TUpdateStatus::IsScheduleSet(s->DownloadTime())) {
      s->SetState(TUpdateState::WaitForAction);
      FDownloadTimer->SetEnabled(false);
      FCheckTimer->SetEnabled(true);
      return;
    }
    early = Now() < s->DownloadTime();
  }
  if (early)
    Report(UpdateWaitEvent,
           Format("İndirmek için bekleme süresi %d ms. ( %d dakika ) ", static_cast<int>(interval),
                  static_cast<int>(interval / 60000)),
           3, 1);
  {
    TWriter s(FStatus);
    FDownloadTimer->SetEnabled(false);
    if (s->Version().empty()) return;
    s->SetErrorCode(0);
    s->SetErrorText("");
  }
  RunDownloads();
}

void TZentaClientWebData::RunDownloads() {
  FCanceled.store(false);
  try {
    BuildDownloadList();
    // A transfer cut in an earlier run left its item unfinished: examine it
    // again, so that this run resumes it from its ".parts" file.
    FHTTPDownloader->ClearUnfinishedStates();
    THTTPDownloadItems* items = FHTTPDownloader->Items();
    std::string version, folder, family;
    {
      TReader s(FStatus);
      version = s->Version();
      folder = s->DownloadPath();
      family = s->FamilyCode();
    }
    if (items->Count() == 0) {
      // Nothing of the version is meant for this site: the run is not a
      // complete download, and the status says why.
      std::string text = family.empty() ? std::string(UpdateNoFamilyText)
                                        : "No file of version " + version +
                                              " is meant for the product family \"" + family + "\"";
      {
        TWriter s(FStatus);
        s->SetErrorCode(UpdateNoFamilyErrorCode);
        s->SetErrorText(text);
        s->SetState(TUpdateState::WaitForAction);
        s->SetDownloadSchedule("");
      }
      Report(UpdateRunErrorEvent, text, 2, 3);
      Save();
      return;
    }
    Report(UpdateStartEvent,
           "Download of version " + version + " started: " + IntToStr(items->Count()) +
               " file(s) into " + folder,
           3, 1);
    FDownloading.store(true);
    try {
      FHTTPDownloader->InitDownloads();
      FHTTPDownloader->StartDownloads();
    } catch (...) {
      FDownloading.store(false);
      throw;
    }
    FDownloading.store(false);
    std::string failed = FHTTPDownloader->ErrorText();
    bool canceled = FCanceled.exchange(false);
    for (int i = 0; i < items->Count(); ++i) {
      THTTPDownloadItem* item = items->Items(i);
      // A transfer that ended short is not a complete file.
      if (item->State() != THTTPDownloadState::Completed &&
          item->State() != THTTPDownloadState::Error && !canceled)
        failed += ExtractFileName(item->TargetFile()) + " : " + IntToStr(item->StatusCode()) +
                  " - The transfer ended before the announced size\r\n";
    }
    // A cancelled or short file is examined again next time and resumed
    // from its ".parts" file.
    FHTTPDownloader->ClearUnfinishedStates();
    {
      TWriter s(FStatus);
      if (canceled) {
        s->SetState(TUpdateState::Canceling);
      } else if (!failed.empty()) {
        s->SetErrorCode(UpdateRunErrorCode);
        s->SetErrorText(failed);
      } else {
        s->SetState(TUpdateState::DownloadComplete);
      }
      s->SetDownloadSchedule("");
    }
    if (canceled)
      Report(UpdateCancelEvent,
             "Download of version " + version +
                 " canceled by a client; what arrived is kept for a later resume",
             3, 1);
    else if (failed.empty())
      Report(UpdateCompleteEvent,
             "Download of version " + version + " complete: " +
                 IntToStr(FHTTPDownloader->TotalContentLength()) + " bytes in " + folder,
             3, 1);
    Save();
  } catch (const EOSError& e) {
    RecordError(static_cast<int32_t>(e.ErrorCode()), UpdateOSErrorEvent, e.Message());
    EndFailedRun();
  } catch (const std::exception& e) {
    RecordError(UpdateRunErrorCode, UpdateRunErrorEvent, e.what());
    EndFailedRun();
  } catch (...) {
    RecordError(UpdateRunErrorCode, UpdateRunErrorEvent, "The download run failed");
    EndFailedRun();
  }
}

void TZentaClientWebData::EndFailedRun() {
  // Nothing is transferring any more; a cut transfer is resumed by the next
  // run, which the next check schedules.
  FHTTPDownloader->ClearUnfinishedStates();
  TWriter s(FStatus);
  TUpdateState state = s->State();
  if (state == TUpdateState::Downloading || state == TUpdateState::Canceling)
    s->SetState(TUpdateState::WaitForAction);
}

void TZentaClientWebData::HTTPDownloaderItemProgress(TObject* Sender, int64_t AStartPosition,
                                                     int64_t, int64_t AContentLength,
                                                     int64_t AReadCount, int64_t, int64_t,
                                                     bool& Abort) {
  auto* item = dynamic_cast<THTTPDownloadItem*>(Sender);
  TWriter s(FStatus);
  if (item) s->SetCurrentFile(ExtractFileName(item->TargetFile()));
  s->SetCurrentFileSize(static_cast<uint32_t>(AStartPosition + AContentLength));
  s->SetCurrentFileDownload(static_cast<uint32_t>(AStartPosition + AReadCount));
  if (s->State() == TUpdateState::Canceling) {
    // A client asked to stop: the item's cancel type ends the transfer and
    // keeps its ".parts" file.
    if (item) item->CancelDownload();
    FCanceled.store(true);
    Abort = true;
    return;
  }
  s->SetState(TUpdateState::Downloading);
}

void TZentaClientWebData::HTTPDownloaderProgress(TObject*, THTTPDownloadItem* Current, int64_t,
                                                 int64_t, int64_t TotalLength,
                                                 int64_t TotalReadCount, bool& LastItemAbort) {
  TWriter s(FStatus);
  s->SetTotalSize(static_cast<uint32_t>(TotalLength));
  s->SetTotalDownloaded(static_cast<uint32_t>(TotalReadCount));
  if (s->State() == TUpdateState::Canceling || FCanceled.load()) {
    // A cancel that came after the item's own progress call ends the
    // transfer the same way: a cancel, with the ".parts" file kept.
    if (Current) Current->CancelDownload();
    FCanceled.store(true);
    LastItemAbort = true;
    return;
  }
  s->SetState(TUpdateState::Downloading);
}

TZentaClientWebData* ZentaClientWebData() { return gInstance.load(); }

TEngineUse::TEngineUse() {
  gUses.Enter();
  FEngine = gUsable.load();
  if (!FEngine) gUses.Leave();
}

TEngineUse::~TEngineUse() {
  if (FEngine) gUses.Leave();
}

}  // namespace zenta
