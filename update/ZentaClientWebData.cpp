#include "update/ZentaClientWebData.h"

#include <cmath>

#include "Common/source/v16/ConstExpander.h"
#include "Common/source/v16/EnvStrings.h"
#include "Common/source/v16/ProgramEvents.h"
#include "Common/source/v16/ShellFiles.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Format.h"
#include "platform/core/SysUtils.h"
#include "platform/runtime/EventLoop.h"
#include "platform/runtime/Timer.h"
#include "update/HTTPDownloader.h"
#include "update/PEVersion.h"
#include "update/UpdateSettings.h"
#include "webservice/SiteValues.h"

namespace zenta {

namespace {

std::atomic<TZentaClientWebData*> gInstance{nullptr};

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
  gInstance.store(this);
}

TZentaClientWebData::~TZentaClientWebData() {
  TZentaClientWebData* self = this;
  gInstance.compare_exchange_strong(self, nullptr);
  FAlive.reset();
  Stop();
  FCatalogue.reset();
}

void TZentaClientWebData::SetCatalogueSettings(const TCatalogueSettings& Settings) {
  FCatalogue = std::make_unique<TVersionCatalogue>(Settings);
  FCatalogue->OnError = [this](int32_t code, uint32_t, const std::string& message) {
    // The catalogue has reported the event already.
    TStatusLock lock(*this);
    FUpdateStatus.SetErrorCode(code);
    FUpdateStatus.SetErrorText(message);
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
  std::shared_ptr<const TUpdateStatus::TWireValues> wire;
  {
    std::lock_guard lock(FStatusMutex);
    if (!FStatusWire)
      FStatusWire = std::make_shared<const TUpdateStatus::TWireValues>(
          TUpdateStatus::WireValues(FUpdateStatus));
    wire = FStatusWire;
  }
  TUpdateStatus::ApplyWireValues(*wire, Target);
}

void TZentaClientWebData::RecordError(int32_t Code, uint32_t EventId, const std::string& Message) {
  {
    TStatusLock lock(*this);
    FUpdateStatus.SetErrorCode(Code);
    FUpdateStatus.SetErrorText(Message);
  }
  ReportProgramEvent(EventId, Message, 2, 3);
}

void TZentaClientWebData::SetUpdateStatus(TUpdateStatus& Value) {
  bool changed = false;
  bool recheck = false;
  {
    TStatusLock lock(*this);
    TUpdateStatus& own = FUpdateStatus;
    // A client that leaves the folder out keeps the engine's.
    if (Value.DownloadPath().empty()) Value.SetDownloadPath(own.DownloadPath());
    if (Value.DownloadPath() != own.DownloadPath()) CheckDownloadPath(Value.DownloadPath());
    TFamilySet added = FamilySet(Value.FamilyCode());
    TFamilySet old = FamilySet(own.FamilyCode());
    bool wider = (added & ~old).any();
    changed = wider || Value.DownloadPath() != own.DownloadPath() ||
              Value.DownloadSchedule() != own.DownloadSchedule() ||
              Value.InstallAfterDownload() != own.InstallAfterDownload() ||
              Value.InstallSchedule() != own.InstallSchedule();
    if (!wider) {
      Value.SetFamilyCode(own.FamilyCode());
    } else {
      Value.SetFamilyCode(FamilySetText(old | added));
      if (own.State() == TUpdateState::DownloadComplete)
        Value.SetState(TUpdateState::WaitForAction);
    }
    TUpdateState v = Value.State();
    recheck = own.State() == TUpdateState::DownloadComplete &&
              (v == TUpdateState::Unknown || v == TUpdateState::WaitForAction ||
               v == TUpdateState::DownloadScheduled);
    TUpdateStatus::CopyObject(Value, own);
  }
  // The downloader belongs to the main thread.
  if (recheck)
    FLoop->Post([this, alive = std::weak_ptr<int>(FAlive)] {
      if (alive.lock()) FHTTPDownloader->ClearStates();
    });
  if (changed) Save();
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
    TStatusLock lock(*this);
    FUpdateStatus.SetErrorCode(read.ErrorCode());
    FUpdateStatus.SetErrorText(read.ErrorText());
    return false;
  }
  {
    TStatusLock lock(*this);
    TUpdateStatus& s = FUpdateStatus;
    s.SetFamilyCode(read.FamilyCode());
    s.SetDownloadTime(read.DownloadTime());
    s.SetInstallTime(read.InstallTime());
    s.SetInstallAfterDownload(read.InstallAfterDownload());
    s.SetMAGDate(read.MAGDate());
    s.SetInstallLoginInfo(read.InstallLoginInfo());
    s.SetDownloadPath(read.DownloadPath());
    s.SetState(TUpdateState::Unknown);
    SetDownloadTimerInterval();
  }
  FCatalogue->Activate();
  return true;
}

bool TZentaClientWebData::Save() {
  std::lock_guard saving(FSaveMutex);
  TUpdateStatus copy;
  CopyStatusTo(copy);
  if (!SaveUpdateSettings(copy, DataFolder.Load())) {
    TStatusLock lock(*this);
    FUpdateStatus.SetErrorCode(copy.ErrorCode());
    FUpdateStatus.SetErrorText(copy.ErrorText());
    return false;
  }
  TStatusLock lock(*this);
  EndOfSave();
  return true;
}

void TZentaClientWebData::EndOfSave() {
  TUpdateStatus& s = FUpdateStatus;
  // A client's cancel during a transfer is left for the transfer to see;
  // the run applies this rule when it ends.
  if (FDownloading.load() && s.State() == TUpdateState::Canceling) return;
  if (s.State() == TUpdateState::DownloadComplete) {
    FDownloadTimer->SetEnabled(false);
  } else if (s.DownloadSchedule().empty()) {
    s.SetState(TUpdateState::WaitForAction);
    SetDownloadTimerInterval();
    FDownloadTimer->SetEnabled(false);
  } else {
    s.SetState(TUpdateState::DownloadScheduled);
    SetDownloadTimerInterval();
    FDownloadTimer->SetEnabled(true);
  }
}

void TZentaClientWebData::SetDownloadTimerInterval() {
  uint32_t interval = DownloadRetryInterval;
  TDateTime when = FUpdateStatus.DownloadTime();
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
  } catch (...) {
  }
  FCheckTimer->SetInterval(CheckHourInterval);
  FChecking.store(false);
}

void TZentaClientWebData::ZentaSurumlerAsyncLoad(int State) {
  if (State != TAsyncXMLDocument::StateComplete) return;
  try {
    std::string newest;
    if (!FCatalogue->NewestVersion(newest)) return;
    bool check = false;
    {
      TStatusLock lock(*this);
      FUpdateStatus.SetVersion(newest);
      SetDownloadTimerInterval();
      if (newest == ProductVersion) {
        FUpdateStatus.SetState(TUpdateState::UpToDate);
      } else if (newest < ProductVersion) {
        FUpdateStatus.SetState(TUpdateState::Unknown);
      } else if (FUpdateStatus.State() == TUpdateState::DownloadScheduled) {
        FDownloadTimer->SetEnabled(true);
      } else {
        check = true;
      }
    }
    if (check) {
      // Without a family there is nothing to fetch yet; the client must act
      // (and with a schedule it hears why below).
      TUpdateState found = TUpdateState::WaitForAction;
      std::string family;
      {
        std::lock_guard lock(FStatusMutex);
        family = FUpdateStatus.FamilyCode();
      }
      if (!family.empty()) found = CheckDownloadedFiles();
      TStatusLock lock(*this);
      if (found != TUpdateState::Unknown) FUpdateStatus.SetState(found);
    }
    bool noFamily = false;
    {
      TStatusLock lock(*this);
      if (FUpdateStatus.State() == TUpdateState::WaitForAction &&
          TUpdateStatus::IsScheduleSet(FUpdateStatus.DownloadTime())) {
        if (!FUpdateStatus.FamilyCode().empty()) {
          FUpdateStatus.SetState(TUpdateState::DownloadScheduled);
          FDownloadTimer->SetEnabled(true);
        } else {
          noFamily = true;
        }
      }
    }
    if (noFamily)
      RecordError(UpdateNoFamilyErrorCode, UpdateNoFamilyErrorCode,
                  "Güncel versiyon kontrolü için ürün ailesi belirtilmemiş.");
  } catch (const std::exception& e) {
    RecordError(UpdateListErrorCode, UpdateListErrorCode, e.what());
  }
}

void TZentaClientWebData::BuildDownloadList() {
  std::string version, path, family;
  {
    std::lock_guard lock(FStatusMutex);
    version = FUpdateStatus.Version();
    path = FUpdateStatus.DownloadPath();
    family = FUpdateStatus.FamilyCode();
  }
  FCatalogue->BuildDownloadList(version, path, family, std::string(ProductVersion),
                                *FHTTPDownloader);
}

TUpdateState TZentaClientWebData::CheckDownloadedFiles() {
  BuildDownloadList();
  std::string version;
  {
    std::lock_guard lock(FStatusMutex);
    version = FUpdateStatus.Version();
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
      ShellDeleteFiles(path, "", sfoAllowUndo | sfoNoErrorDisplay | sfoSilent);
    }
  }
  if (items->Count() == 0) return TUpdateState::Unknown;
  return allPresent ? TUpdateState::DownloadComplete : TUpdateState::WaitForAction;
}

// ---------------------------------------------------------------- download

void TZentaClientWebData::DownloadTimerTimer(TObject*) {
  uint32_t interval = FDownloadTimer->Interval();
  {
    TStatusLock lock(*this);
    if (!TUpdateStatus::IsScheduleSet(FUpdateStatus.DownloadTime())) {
      FUpdateStatus.SetState(TUpdateState::WaitForAction);
      FDownloadTimer->SetEnabled(false);
      FCheckTimer->SetEnabled(true);
      return;
    }
    if (Now() < FUpdateStatus.DownloadTime())
      ReportProgramEvent(UpdateWaitEvent,
                         Format("İndirmek için bekleme süresi %d ms. ( %d dakika ) ",
                                static_cast<int>(interval), static_cast<int>(interval / 60000)),
                         3, 1);
    FDownloadTimer->SetEnabled(false);
    if (FUpdateStatus.Version().empty()) return;
    FUpdateStatus.SetErrorCode(0);
    FUpdateStatus.SetErrorText("");
  }
  FCanceled.store(false);
  try {
    BuildDownloadList();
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
    THTTPDownloadItems* items = FHTTPDownloader->Items();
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
    bool incomplete = false;
    for (int i = 0; i < items->Count(); ++i)
      incomplete = incomplete || (items->Items(i)->State() != THTTPDownloadState::Completed &&
                                  items->Items(i)->State() != THTTPDownloadState::Error);
    if (incomplete) FHTTPDownloader->ClearStates();
    {
      TStatusLock lock(*this);
      if (canceled) {
        FUpdateStatus.SetState(TUpdateState::Canceling);
      } else if (!failed.empty()) {
        FUpdateStatus.SetErrorCode(UpdateRunErrorCode);
        FUpdateStatus.SetErrorText(failed);
      } else {
        FUpdateStatus.SetState(TUpdateState::DownloadComplete);
      }
      FUpdateStatus.SetDownloadSchedule("");
    }
    Save();
  } catch (const EOSError& e) {
    RecordError(static_cast<int32_t>(e.ErrorCode()), UpdateOSErrorEvent, e.Message());
    EndFailedRun();
  } catch (const std::exception& e) {
    RecordError(UpdateRunErrorCode, UpdateRunErrorEvent, e.what());
    EndFailedRun();
  }
}

void TZentaClientWebData::EndFailedRun() {
  // Nothing is transferring any more; the next check schedules it again.
  TStatusLock lock(*this);
  TUpdateState state = FUpdateStatus.State();
  if (state == TUpdateState::Downloading || state == TUpdateState::Canceling)
    FUpdateStatus.SetState(TUpdateState::WaitForAction);
}

void TZentaClientWebData::HTTPDownloaderItemProgress(TObject* Sender, int64_t AStartPosition,
                                                     int64_t, int64_t AContentLength,
                                                     int64_t AReadCount, int64_t, int64_t,
                                                     bool& Abort) {
  auto* item = dynamic_cast<THTTPDownloadItem*>(Sender);
  TStatusLock lock(*this);
  if (item) FUpdateStatus.SetCurrentFile(ExtractFileName(item->TargetFile()));
  FUpdateStatus.SetCurrentFileSize(static_cast<uint32_t>(AStartPosition + AContentLength));
  FUpdateStatus.SetCurrentFileDownload(static_cast<uint32_t>(AStartPosition + AReadCount));
  if (FUpdateStatus.State() == TUpdateState::Canceling) {
    // A client asked to stop: the item's cancel type ends the transfer and
    // keeps its ".parts" file.
    if (item) item->CancelDownload();
    FCanceled.store(true);
    Abort = true;
    return;
  }
  FUpdateStatus.SetState(TUpdateState::Downloading);
}

void TZentaClientWebData::HTTPDownloaderProgress(TObject*, THTTPDownloadItem*, int64_t, int64_t,
                                                 int64_t TotalLength, int64_t TotalReadCount,
                                                 bool& LastItemAbort) {
  TStatusLock lock(*this);
  FUpdateStatus.SetTotalSize(static_cast<uint32_t>(TotalLength));
  FUpdateStatus.SetTotalDownloaded(static_cast<uint32_t>(TotalReadCount));
  if (FUpdateStatus.State() == TUpdateState::Canceling || FCanceled.load()) {
    LastItemAbort = true;
    return;
  }
  FUpdateStatus.SetState(TUpdateState::Downloading);
}

TZentaClientWebData* ZentaClientWebData() { return gInstance.load(); }

}  // namespace zenta
