/*
 * Brings a list of files to disk in two passes: a HEAD request and the times of the file on disk
 * settle each item's state, then the Ready items are transferred one after the other. The body
 * goes into a ".parts" file, which Finish stamps and renames once its size is right. File times
 * are the memory between runs: the creation time of a partial file and the last write time of a
 * finished one hold the server's modification date. The items share their owner's HTTP client and
 * totals, so the receive callback is set on the client for one transfer and removed after it.
 */
#include "update/HTTPDownloader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>

#include "Common/source/LocaleDateText.h"
#include "Common/source/v16/ConstExpander.h"
#include "Common/source/v16/EnvStrings.h"
#include "Common/source/v16/ShellFiles.h"
#include "Common/source/v16/XdgDirs.h"
#include "platform/core/Format.h"
#include "platform/core/LocaleFormat.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Win32Error.h"
#include "update/FileTimes.h"
#include "update/HTTPDate.h"
#include "update/Streams.h"

namespace zenta {

namespace {

constexpr uint32_t kShellOptions = sfoSilent | sfoNoErrorDisplay | sfoAllowUndo;  // 25

// The user's configured download folder, or "Downloads" in the home folder when none is
// configured.
std::string DownloadsFolder() {
  std::string dir = XdgUserDir("DOWNLOAD");
  if (dir.empty()) dir = IncludeTrailingPathDelimiter(HomeDirectory()) + "Downloads";
  return dir;
}

// The base folder and target names come from clients and the update site:
// machine-folder constants only.
std::string Expand(const std::string& text) {
  return NormalizePathDelimiters(ExpandClientPath(text));
}

// The shell's operations read wildcards and the list separator; a path
// holding one of them is handled directly.
bool PlainPath(const std::string& path) {
  return path.find_first_of(std::string("*?") + GetFormatSettings().ListSeparator) ==
         std::string::npos;
}

bool DeleteFinalFile(const std::string& path) {
  if (PlainPath(path)) return ShellDeleteFiles(path, "", kShellOptions);
  return unlink(path.c_str()) == 0;
}

// Both paths must be plain for the shell; one odd path is enough to send the pair to rename().
bool RenameFinalFile(const std::string& from, const std::string& to) {
  if (PlainPath(from) && PlainPath(to)) return ShellRenameFile(from, to, "", kShellOptions);
  return rename(from.c_str(), to.c_str()) == 0;
}

// Looks at a symbolic link itself, not at its target, so a dangling link still counts as an
// existing file.
bool LStat(const std::string& path, struct stat& st) { return lstat(path.c_str(), &st) == 0; }

// Milliseconds of a clock that does not jump when the system time is changed; its zero point is
// arbitrary.
int64_t TickCount() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t CheckedAdd(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r))
    throw EZentaException("Arithmetic overflow in the download totals");
  return r;
}

// Reads errno before it builds the message, so call it directly after the operation that failed.
[[noreturn]] void RaiseFileError(const std::string& what, const std::string& path) {
  uint32_t code = Win32ErrorFromErrno(errno);
  throw EOSError(what + " \"" + path + "\": " + SysErrorMessage(code), code);
}

}  // namespace

// ---------------------------------------------------------------- item

THTTPDownloadItem::THTTPDownloadItem(TCollection* Collection) : TCollectionItem(Collection) {}

THTTPDownloadItem::~THTTPDownloadItem() { FreeOwnStream(); }

THTTPDownloader* THTTPDownloadItem::Downloader() const {
  return Collection() ? static_cast<THTTPDownloader*>(Collection()->GetOwner()) : nullptr;
}

// The item must be in a collection, since Downloader() gives null without one.
THTTPClient* THTTPDownloadItem::HTTPClient() const { return Downloader()->HTTPClient(); }

// An outside stream is only forgotten, not deleted. Both fields are reset, so a second call does
// nothing.
void THTTPDownloadItem::FreeOwnStream() {
  if (FOwnStream) delete FTargetStream;
  FTargetStream = nullptr;
  FOwnStream = false;
}

void THTTPDownloadItem::SetTargetFile(const std::string& Value) {
  if (SameText(Value, FTargetFile) || FState == THTTPDownloadState::Downloading) return;
  FTargetFile = Value;
  // The state of an examined item depends on the file at its target, so a new name means a new
  // examination; this sends a HEAD request and may raise. An item in dsNone waits for
  // InitDownloads instead.
  if (FState == THTTPDownloadState::Error || FState == THTTPDownloadState::Ready ||
      FState == THTTPDownloadState::Completed)
    InitDownload();
}

void THTTPDownloadItem::SetTargetStream(TStream* Value) {
  if (Value == FTargetStream || FState == THTTPDownloadState::Downloading) return;
  FreeOwnStream();
  FTargetStream = Value;
}

// Code is an HTTP status, InvalidTargetStatusCode, or a system error code when Finish cannot
// rename the file.
void THTTPDownloadItem::SetError(int32_t Code, const std::string& Text) {
  FStatusCode = Code;
  FStatusText = Text;
  FState = THTTPDownloadState::Error;
}

std::string THTTPDownloadItem::FullPath() {
  std::string base = Expand(Downloader()->DownloadFolder());
  if (base.empty()) base = DownloadsFolder();
  std::string target;
  // A name that cannot be expanded gets the same status code as any other refused name, so
  // RefuseTarget handles both alike.
  try {
    target = Expand(FTargetFile);
  } catch (const std::exception&) {
    throw EZentaException("Invalid target file name: " + ClientTextExcerpt(FTargetFile),
                          InvalidTargetStatusCode);
  }
  std::string name = ExtractFileName(target);
  // "C:/..." from a Windows site counts as absolute too.
  bool drive =
      target.size() >= 2 && std::isalpha(static_cast<unsigned char>(target[0])) && target[1] == ':';
  // An absolute target gives only its file name, so ".." is looked for in relative ones alone.
  // "C:/x/setup.exe" ends as setup.exe directly in the base folder, while "sub/setup.exe" keeps
  // its subfolder.
  bool relative = !drive && (target.empty() || target[0] != PathDelim);
  bool dotted = false;
  if (relative)
    for (const std::string& part : SplitString(target, PathDelim)) dotted = dotted || part == "..";
  if (name.empty() || name == "." || name == ".." || dotted)
    throw EZentaException("Invalid target file name: " + FTargetFile, InvalidTargetStatusCode);
  std::string result = IncludeTrailingPathDelimiter(base) + (relative ? target : name);
  std::string dir = ExtractFileDir(result);
  if (!dir.empty() && !ForceDirectories(dir)) RaiseFileError("Cannot create folder", dir);
  return result;
}

// Runs FullPath just for its check. Only the refused-name code is turned into the Error state;
// other exceptions go on to the caller.
bool THTTPDownloadItem::RefuseTarget() {
  try {
    FullPath();
    return false;
  } catch (const EZentaException& e) {
    if (e.ErrorCode() != InvalidTargetStatusCode) throw;
    SetError(InvalidTargetStatusCode, e.Message());
    return true;
  }
}

void THTTPDownloadItem::InitDownload() {
  THTTPDownloader* owner = Downloader();
  if (FContentLength > 0) owner->FTotalContentLength -= FContentLength;
  // -1 means unknown; a HEAD answer outside 2xx leaves all three that way.
  FStartPosition = FEndPosition = FContentLength = -1;

  FResponse = HTTPClient()->Head(FSourceURL);
  if (FResponse->StatusCode < 200 || FResponse->StatusCode > 299) {
    SetError(FResponse->StatusCode, FResponse->StatusText);
    return;
  }
  FAcceptRanges = SameText(FResponse->HeaderValue("Accept-Ranges"), "bytes");
  FContentLength = FResponse->ContentLength;
  // An unknown length (-1) is not a size: it stays out of the total.
  if (FContentLength > 0) owner->FTotalContentLength += FContentLength;
  std::string modified = FResponse->LastModified();
  TDateTime date = 0;
  // The locale's own format is tried first, then the HTTP forms. A result of 0 means no usable
  // date, which the tests below check before they compare.
  if (!TryLocaleTextToDateTime(modified, date)) date = HTTPDateToDateTime(modified);
  FModifiedDate = date;

  if (FTargetFile.empty() || RefuseTarget()) return;
  std::string path = FullPath();
  struct stat st;
  if (!LStat(path, st)) {
    FState = THTTPDownloadState::Ready;
    return;
  }
  TFileTimes times;
  if (!GetFileTimes(path, times)) RaiseFileError("Cannot read the times of file", path);
  // Finish stamps the server's date on the file, so an equal time means this version is already
  // here. With a server date of 10 May, a file of 10 May is Completed and one of 3 May is Ready to
  // be replaced.
  if (FModifiedDate != 0 && SameFileTime(times.LastWrite, FModifiedDate)) {
    FState = THTTPDownloadState::Completed;
    owner->FTotalDownloaded += st.st_size;
  } else if (FModifiedDate != 0 && times.LastWrite < FModifiedDate) {
    FState = THTTPDownloadState::Ready;
  } else if (FModifiedDate != 0 && SameFileTime(times.Creation, FModifiedDate)) {
    FState = THTTPDownloadState::Ready;
  } else {
    // Reached by a file newer than the server's whose creation time does not match either, or when
    // the server gives no date: nothing shows that it is the wanted version, so it is fetched
    // again.
    if (unlink(path.c_str()) != 0) RaiseFileError("Cannot delete file", path);
    FState = THTTPDownloadState::Ready;
  }
}

void THTTPDownloadItem::StartDownload() {
  // StartDownloads also passes items in Error; they return here unchanged.
  if (FState != THTTPDownloadState::Ready) return;
  THTTPDownloader* owner = Downloader();
  if (!FTargetStream && FTargetFile.empty())
    FTargetFile = IncludeTrailingPathDelimiter(DownloadsFolder()) + ExtractFileName(FSourceURL);
  // An outside stream takes precedence over the target file: no ".parts" file is made and the
  // bytes go straight into the stream.
  bool outsideStream = FTargetStream && !FOwnStream;
  if (!FTargetFile.empty() && !outsideStream) {
    if (RefuseTarget()) return;
    // Closes the stream left by an earlier attempt before the same ".parts" file is examined and
    // opened again.
    FreeOwnStream();
    std::string parts = FullPath() + ".parts";
    struct stat st;
    bool exists = LStat(parts, st);
    bool resume = false;
    if (exists) {
      TFileTimes times;
      if (!GetFileTimes(parts, times)) RaiseFileError("Cannot read the times of file", parts);
      // Continue only the same server file, and only while it is short.
      resume = SameFileTime(times.Creation, FModifiedDate) && FContentLength > 0 &&
               st.st_size < FContentLength;
    }
    TFileStream* stream = TFileStream::OpenForWrite(parts, !exists);
    FTargetStream = stream;
    FOwnStream = true;
    if (resume) {
      stream->Seek(0, TSeekOrigin::soEnd);
    } else {
      stream->SetSize(0);
      // This is the mark that the resume test above looks for on the next run.
      SetFileCreationTime(parts, FModifiedDate);
    }
  }
  if (!FTargetStream) return;
  // Without range support a transfer can only begin at byte 0. An owned file is emptied as well;
  // an outside stream is only rewound.
  if (!FAcceptRanges) {
    FTargetStream->SetPosition(0);
    if (FOwnStream) FTargetStream->SetSize(0);
  }
  FStartPosition = FTargetStream->Position();
  // The end is exclusive: for 1000 announced bytes it is 1000, and the last byte has position 999.
  FEndPosition = FContentLength;

  // Skipped when the length is unknown or zero, or when the stream already stands at the end; the
  // size check below then decides.
  if (FContentLength > 0 && FStartPosition < FContentLength) {
    FState = THTTPDownloadState::Downloading;
    THTTPClient* client = HTTPClient();
    // Cancelling only sets FCancelType; the transfer learns of it here, the next time data is
    // reported. The lambda holds this item, so it must be taken off the client on both ways out.
    client->OnReceiveData = [this, owner](int64_t length, int64_t read, bool& abort) {
      abort = abort || FCancelType == THTTPDownloadCancelType::Canceling ||
              FCancelType == THTTPDownloadCancelType::Aborting;
      owner->DoItemProgress(this, FStartPosition, FEndPosition, length, read, FTimeStart,
                            TickCount(), abort);
    };
    // A stream position, not a count of body bytes, so the same value fits a fresh and a resumed
    // transfer.
    client->StreamLimit = FEndPosition;
    try {
      if (FStartPosition < 1) {
        FResponse = client->Get(FSourceURL, FTargetStream);
      } else {
        // Bytes from an earlier run count as downloaded before the transfer starts, so that
        // progress includes them. With 400 of 1000 bytes on disk, 400 is added here, bytes 400 to
        // 999 are requested, and the remaining 600 are added afterwards.
        owner->FTotalDownloaded += FStartPosition;
        FResponse = client->Get(FSourceURL, FTargetStream, FStartPosition, FEndPosition - 1);
      }
    } catch (...) {
      client->OnReceiveData = nullptr;
      // Not transferring any more; the item may be started again.
      FState = THTTPDownloadState::Ready;
      // Keep what arrived for the next run.
      if (FOwnStream) {
        // A failing flush is swallowed so that the caller gets the exception of the transfer
        // itself.
        try {
          static_cast<TFileStream*>(FTargetStream)->Flush();
        } catch (...) {
        }
      }
      throw;
    }
    client->OnReceiveData = nullptr;
    owner->FTotalDownloaded += FEndPosition - FStartPosition;
    if (FResponse->StatusCode < 200 || FResponse->StatusCode > 299) {
      SetError(FResponse->StatusCode, FResponse->StatusText);
      return;
    }
    if (FResponse->Overflow) {
      // Not the announced file: its bytes cannot be trusted for a resume.
      if (FOwnStream) FTargetStream->SetSize(0);
      SetError(FResponse->StatusCode,
               "The server sent more than the announced " + IntToStr(FContentLength) + " bytes");
      return;
    }
  }
  int64_t size = FTargetStream->Size();
  // A transfer that was cancelled or cut short ends here without an error: the state stays
  // Downloading and the ".parts" file keeps its bytes. InitDownloads and StartDownloads pass over
  // such an item until ClearUnfinishedStates or ClearStates resets it.
  if (size == 0 || size != FEndPosition) return;
  Finish();
}

void THTTPDownloadItem::Finish() {
  if (FTargetFile.empty() || !FOwnStream) {
    FState = THTTPDownloadState::Completed;
    return;
  }
  std::string path = FullPath();
  std::string parts = path + ".parts";
  // The file is closed before its times are set, because a later write would move the last write
  // time again.
  static_cast<TFileStream*>(FTargetStream)->Close();
  FreeOwnStream();
  // InitDownload compares this time with the server's date on the next run and so recognises the
  // finished file.
  if (FModifiedDate != 0) SetFileLastWriteTime(parts, FModifiedDate);
  TFileTimes times;
  // The creation time has served as the resume mark until now; the finished file gets its last
  // access time instead.
  if (GetFileTimes(parts, times)) SetFileCreationTime(parts, times.LastAccess);
  struct stat st;
  // The old file makes way first. The result is not checked, since the rename below decides
  // between success and Error.
  if (LStat(path, st)) DeleteFinalFile(path);
  if (RenameFinalFile(parts, path)) {
    FState = THTTPDownloadState::Completed;
    return;
  }
  uint32_t code = Win32ErrorFromErrno(errno);
  SetError(static_cast<int32_t>(code),
           "RenameFile from " + parts + " to " + path + ": " + SysErrorMessage(code));
}

// ---------------------------------------------------------------- collection

THTTPDownloadItems::THTTPDownloadItems(THTTPDownloader* Owner)
    : TOwnedCollection(Owner, THTTPDownloadItem::ClassInfoStatic()) {}

// ---------------------------------------------------------------- downloader

THTTPDownloader::THTTPDownloader(TComponent* Owner)
    : TComponent(Owner), FItems(std::make_unique<THTTPDownloadItems>(this)) {}

THTTPDownloader::~THTTPDownloader() {
  FItems.reset();
  // Null frees an owned client. An outside one may live longer, so this object is taken off its
  // notification list.
  SetHTTPClient(nullptr);
}

THTTPClient* THTTPDownloader::HTTPClient() {
  if (!FHTTPClient) {
    auto* client = new THTTPClient(nullptr);
    client->ConnectionTimeout = 5000;
    client->ResponseTimeout = 15000;
    client->ProxySettings = FProxySettings;
    // The lambda looks up the event when a certificate arrives, so a handler assigned after the
    // client was made is used too.
    client->OnValidateServerCertificate = TValidateCertificateEvent(
        [this](TObject* sender, const std::string& url, const TCertificate& cert, bool& accepted) {
          OnValidateServerCertificate(sender, url, cert, accepted);
        });
    FHTTPClient = client;
    FOwnHTTPClient = true;
  }
  return FHTTPClient;
}

void THTTPDownloader::SetHTTPClient(THTTPClient* Value) {
  // Without this return, setting the owned client again would delete it and keep the dangling
  // pointer.
  if (Value == FHTTPClient) return;
  if (FOwnHTTPClient) {
    delete FHTTPClient;
  } else if (FHTTPClient) {
    FHTTPClient->RemoveFreeNotification(this);
  }
  FHTTPClient = Value;
  FOwnHTTPClient = false;
  if (Value) Value->FreeNotification(this);
}

void THTTPDownloader::Notification(TComponent* Component, TOperation Operation) {
  TComponent::Notification(Component, Operation);
  // An outside client is being destroyed: forget it, and the next HTTPClient() call makes an owned
  // one.
  if (Operation == TOperation::opRemove && Component == FHTTPClient && !FOwnHTTPClient)
    FHTTPClient = nullptr;
}

void THTTPDownloader::SetProxySettings(const TProxySettings& Value) {
  FProxySettings = Value;
  // A client already in use, even an outside one, takes the new settings at once; one made later
  // copies them from the field.
  if (FHTTPClient) FHTTPClient->ProxySettings = Value;
}

THTTPDownloadItem* THTTPDownloader::Add(const std::string& ASourceURL,
                                        const std::string& ATargetFile) {
  for (int i = 0; i < FItems->Count(); ++i) {
    THTTPDownloadItem* item = FItems->Items(i);
    if (SameText(item->SourceURL(), ASourceURL) && SameText(item->TargetFile(), ATargetFile))
      return item;
  }
  auto* item = static_cast<THTTPDownloadItem*>(FItems->Add());
  // The fields are set directly, so adding an item sends no request.
  item->FSourceURL = ASourceURL;
  item->FTargetFile = ATargetFile;
  return item;
}

// Resets Completed and Error items too, so the next InitDownloads examines the whole list again.
void THTTPDownloader::ClearStates() {
  // A cancelled item may be transferred again.
  for (int i = 0; i < FItems->Count(); ++i) {
    FItems->Items(i)->FState = THTTPDownloadState::dsNone;
    FItems->Items(i)->FCancelType = THTTPDownloadCancelType::ctNone;
  }
}

void THTTPDownloader::ClearUnfinishedStates() {
  for (int i = 0; i < FItems->Count(); ++i) {
    THTTPDownloadItem* item = FItems->Items(i);
    if (item->FState == THTTPDownloadState::Completed || item->FState == THTTPDownloadState::Error)
      continue;
    item->FState = THTTPDownloadState::dsNone;
    // Otherwise the receive callback would abort the next transfer at its first report.
    item->FCancelType = THTTPDownloadCancelType::ctNone;
  }
}

void THTTPDownloader::InitDownloads() {
  // Each run counts from what its items hold, not on top of the last run.
  FTotalContentLength = 0;
  FTotalDownloaded = 0;
  for (int i = 0; i < FItems->Count(); ++i) {
    THTTPDownloadItem* item = FItems->Items(i);
    // An item that has a state is not asked about again; only its known length is counted. A
    // Completed item of 300 bytes and a Ready one of 700 give a total of 1000, with 300 already
    // downloaded.
    if (item->State() != THTTPDownloadState::dsNone) {
      if (item->ContentLength() > 0) FTotalContentLength += item->ContentLength();
      if (item->State() == THTTPDownloadState::Completed && item->ContentLength() > 0)
        FTotalDownloaded += item->ContentLength();
    } else {
      item->InitDownload();
    }
  }
}

void THTTPDownloader::StartDownloads() {
  InitDownloads();
  // An exception from one item ends the loop; the items after it keep their state and are not
  // started.
  for (int i = 0; i < FItems->Count(); ++i) {
    THTTPDownloadItem* item = FItems->Items(i);
    if (item->State() == THTTPDownloadState::Error || item->State() == THTTPDownloadState::Ready)
      item->StartDownload();
  }
}

// Transfers block the calling thread, so during a run this is called from a progress event. An
// item that has not started yet keeps the mark and is stopped at its first report.
void THTTPDownloader::PauseDownloads() {
  for (int i = 0; i < FItems->Count(); ++i) FItems->Items(i)->CancelDownload();
}

// Differs from PauseDownloads only in the mark it sets: the receive callback treats both alike,
// and the ".parts" file stays.
void THTTPDownloader::AbortDownloads() {
  for (int i = 0; i < FItems->Count(); ++i) FItems->Items(i)->AbortDownload();
}

bool THTTPDownloader::ErrorOccured() const {
  for (int i = 0; i < FItems->Count(); ++i)
    if (FItems->Items(i)->State() == THTTPDownloadState::Error) return true;
  return false;
}

std::string THTTPDownloader::ErrorText() const {
  std::string text;
  for (int i = 0; i < FItems->Count(); ++i) {
    THTTPDownloadItem* item = FItems->Items(i);
    if (item->State() != THTTPDownloadState::Error) continue;
    std::string name;
    // FullPath raises for a refused name, which is itself a reason to be in Error; the line then
    // shows the name as it was given.
    try {
      name = ExtractFileName(item->FullPath());
    } catch (const Exception&) {
      name = ExtractFileName(item->TargetFile());
    }
    text += name + " : " + IntToStr(item->StatusCode()) + " - " + item->StatusText() + "\r\n";
  }
  return text;
}

void THTTPDownloader::DoItemProgress(THTTPDownloadItem* Item, int64_t AStartPosition,
                                     int64_t AEndPosition, int64_t AContentLength,
                                     int64_t AReadCount, int64_t ATimeStart, int64_t ATime,
                                     bool& Abort) {
  if (OnItemProgress)
    OnItemProgress(Item, AStartPosition, AEndPosition, AContentLength, AReadCount, ATimeStart,
                   ATime, Abort);
  // AReadCount covers only the current response, so the resumed part is added: start 400 plus 200
  // read reports 600 for the item. FTotalDownloaded already holds those 400.
  DoProgress(Item, AContentLength, CheckedAdd(Item->StartPosition(), AReadCount),
             FTotalContentLength, CheckedAdd(AReadCount, FTotalDownloaded), Abort);
}

// The abort flag is the one the item event received, so a handler of either event can stop the
// transfer.
void THTTPDownloader::DoProgress(THTTPDownloadItem* Current, int64_t CurrentLength,
                                 int64_t CurrentReadCount, int64_t TotalLength,
                                 int64_t TotalReadCount, bool& LastItemAbort) {
  if (OnProgress)
    OnProgress(this, Current, CurrentLength, CurrentReadCount, TotalLength, TotalReadCount,
               LastItemAbort);
}

}  // namespace zenta
