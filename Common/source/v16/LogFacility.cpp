/*
 * Turns a text stream into a shared log by hanging a TLogFileInfo on it and putting wrappers in
 * place of its open, write and close drivers. OpenLogEx resolves the name, attaches the info and
 * opens the stream, which runs OpenWrapper. Further opens raise RefCount; CloseLog lowers it until
 * the stream closes and CloseWrapper frees the info. Writers work between LockLog and UnlockLog,
 * whose ThreadId mark tells InOutWrapper that the lock is already held. UnlockLog also starts the
 * new-day reopen, which goes through OpenLogEx with the InNewDayProcess flag and keeps the same
 * info.
 */
#include "Common/source/v16/LogFacility.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <exception>

#include "Common/source/v16/ConstExpander.h"
#include "Common/source/v16/LogFacilityImpl.h"
#include "Common/source/v16/ProgramEvents.h"
#include "Common/source/v16/StartupHooks.h"
#include "platform/core/Exceptions.h"
#include "platform/core/SafeFiles.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Win32Error.h"

namespace zenta {

namespace {

constexpr LogInfoSet kStartInfo = LogInfoBit(logInfStartInfo);
constexpr LogInfoSet kStarted = LogInfoBit(logInfStarted);
constexpr LogInfoSet kRecreate = LogInfoBit(logRecreateOnNewDay);
constexpr LogInfoSet kNewDay = LogInfoBit(InNewDayProcess);
// Bits 0 to 3, the flags a caller of OpenLog chooses: header and footer, date, time, thread id.
constexpr LogInfoSet kLowerFour = 0x0F;

constexpr const char* kDefaultFolder = "{tmp}/{company}/LogFiles/";
constexpr const char* kRootLogFolder = "/var/log/zenta/";
constexpr const char* kDefaultFile = "Log_{appexename}_{date:yyyymmddhhnn}_{prcID}.txt";

TLogFileInfo* InfoOf(TLogStream& f) { return static_cast<TLogFileInfo*>(f.UserData); }

TCustomConsts ProcessConsts() { return {{"prcID", Variant(static_cast<int32_t>(::getpid()))}}; }

// The whole part of a TDateTime counts days, so 45000.99 and 45001.01 are different days though
// less than half an hour apart.
bool SameDay(TDateTime a, TDateTime b) { return std::floor(a) == std::floor(b); }

uint32_t OpenWrapper(TLogStream& f);
uint32_t InOutWrapper(TLogStream& f);
uint32_t CloseWrapper(TLogStream& f);

uint32_t OpenWrapper(TLogStream& f) {
  TLogFileInfo* info = InfoOf(f);
  // The stream's own open runs first, and its write and close drivers are saved only afterwards. A
  // failed first open leaves them null, and DetachInfo then falls back to the file drivers.
  const uint32_t code = info->OpenFunc(f);
  if (code != 0) return code;
  f.SetBuffer(LogBufferSize);
  info->InOutFunc = f.InOutFunc;
  info->CloseFunc = f.CloseFunc;
  f.InOutFunc = &InOutWrapper;
  f.CloseFunc = &CloseWrapper;
  if (info->LogInfo & kStartInfo) {
    WriteLogHeader(f);
    info->LogInfo |= kStarted;
  }
  return 0;
}

uint32_t InOutWrapper(TLogStream& f) {
  TLogFileInfo* info = InfoOf(f);
  if (info == nullptr) return TLogStream::FileInOut(f);
  // Under LockLog the caller's id is in ThreadId and the write goes straight to the driver. A
  // plain Write that fills the buffer without LockLog takes the lock for this one write.
  if (info->ThreadId.load() == CurrentThreadId()) return info->InOutFunc(f);
  LockLog(f);
  const uint32_t code = info->InOutFunc(f);
  UnlockLog(f);  // the buffer is empty now: no second write
  return code;
}

// Puts the stream's own drivers back and frees its info.
void DetachInfo(TLogStream& f) {
  TLogFileInfo* info = InfoOf(f);
  if (info == nullptr) return;
  f.OpenFunc = info->OpenFunc != nullptr ? info->OpenFunc : &TLogStream::FileOpen;
  f.InOutFunc = info->InOutFunc != nullptr ? info->InOutFunc : &TLogStream::FileInOut;
  f.CloseFunc = info->CloseFunc != nullptr ? info->CloseFunc : &TLogStream::FileClose;
  f.UserData = nullptr;
  delete info;
}

uint32_t CloseWrapper(TLogStream& f) {
  TLogFileInfo* info = InfoOf(f);
  if (info == nullptr) return TLogStream::FileClose(f);
  std::exception_ptr footerError;
  if ((info->LogInfo & kStartInfo) && (info->LogInfo & kStarted)) {
    try {
      WriteLogFooter(f);
    } catch (...) {
      footerError = std::current_exception();  // the file is closed all the same
    }
    f.Flush();
    info->LogInfo &= static_cast<LogInfoSet>(~kStarted);
  }
  const uint32_t code = info->CloseFunc(f);
  // The info stays attached in a new-day reopen and after a failed close. Otherwise DetachInfo
  // deletes it, so info must not be used below this block.
  if (code == 0 && !(info->LogInfo & kNewDay)) {
    f.SetBuffer(TLogStream::BuiltInBufferSize);
    DetachInfo(f);
  }
  if (footerError) std::rethrow_exception(footerError);
  return code;
}

// Hangs an info on f after Assign: the kept one of a new-day reopen, else a new one.
TLogFileInfo* AttachInfo(TLogStream& f, TLogFileInfo* kept) {
  if (kept != nullptr) {
    f.UserData = kept;
    f.OpenFunc = &OpenWrapper;
    return kept;
  }
  auto* info = new TLogFileInfo;
  // Saved before the wrapper goes in. If the stream still had OpenWrapper here, the wrapper would
  // call itself without end, so OpenResolved detaches an old info before a new one is made.
  info->OpenFunc = f.OpenFunc;
  f.OpenFunc = &OpenWrapper;
  f.UserData = info;
  return info;
}

[[noreturn]] void FolderFailure(const std::string& folder, uint32_t code) {
  if (code == win32::ERROR_ACCESS_DENIED)
    throw EZentaException(
        SysErrorMessage(code) + " (a link, or a folder of another user)\r\n" + folder, code);
  throw EZentaException(SysErrorMessage(code) + "\r\n" + folder, code);
}

std::string EnvFolder(const char* name) {
  const char* value = std::getenv(name);
  // Unset and empty variables both give an empty string; a set one ends in a delimiter, so callers
  // can append a name directly.
  return value && *value ? IncludeTrailingPathDelimiter(value) : std::string();
}

// Root and services never write into the shared temporary folder: theirs is
// the log folder of the machine or the service's own state folder.
std::string DefaultFolderOfProcess() {
  if (::geteuid() == 0) {
    std::string state = EnvFolder("ZENTA_STATE_DIR");
    return state.empty() ? kRootLogFolder : state + "LogFiles/";
  }
  if (std::string own = EnvFolder("ZENTA_USER_STATE_DIR"); !own.empty()) return own + "LogFiles/";
  // ZENTA_STATE_DIR alone is not enough: ZENTA_SERVICE_CHANNEL must be set too, or the temporary
  // folder is used.
  if (std::string state = EnvFolder("ZENTA_STATE_DIR");
      !state.empty() && !EnvFolder("ZENTA_SERVICE_CHANNEL").empty())
    return state + "LogFiles/";
  return ExpandConstEx(kDefaultFolder);
}

bool IsWindowedProgram() {
  const uint16_t kind = ProgramKind();
  return (kind & pkWindowed) != 0 && (kind & pkLibrary) == 0;
}

// Steps from the lock onwards. resolved follows the name as far as it is
// resolved, for the failure report. False when console mode is not available.
void OpenResolved(TLogStream& f, std::string_view n, LogInfoSet s, TLogFileInfo* kept,
                  std::string& resolved) {
  const bool newDay = (s & kNewDay) != 0;
  if (s == 0) s = DefaultLogInfo();
  // An info left by an earlier open, for instance one at log level 0, is deleted only just before
  // Assign, after the steps that may raise.
  TLogFileInfo* old = newDay ? nullptr : InfoOf(f);
  TLogFileInfo* info = nullptr;
  if (SameText(n, "console")) {
    resolved = std::string(n);
    if (!AttachLogConsole()) return;
    if (old != nullptr) DetachInfo(f);
    f.Assign("");
    info = AttachInfo(f, kept);
  } else {
    const TCustomConsts prcID = ProcessConsts();
    std::string name = n.empty() ? LogFileParam() : std::string(n);
    resolved = name;
    if (!name.empty()) name = ExpandConstEx(name, prcID);
    resolved = name;
    std::string folder = ExtractFilePath(name);
    std::string file = ExtractFileName(name);
    if (folder.empty()) {
      const std::string defaultFolder = DefaultLogFolder();
      if (!defaultFolder.empty()) {
        folder = IncludeTrailingPathDelimiter(ExpandConst(defaultFolder));
      } else {
        const std::string param = LogFileParam();
        // A name without a folder borrows that of /LogFile: "a.txt" with /LogFile "/x/b.txt" gives
        // "/x/a.txt".
        folder = param.empty() ? "" : ExtractFilePath(ExpandConstEx(param, prcID));
        if (folder.empty()) folder = DefaultFolderOfProcess();
      }
    }
    if (file.empty()) file = kDefaultFile;
    resolved = folder + file;
    // kDefaultFile still holds its constants at this point, so the joined path is expanded once
    // more.
    name = NormalizePathDelimiters(ExpandConstEx(folder + file, prcID));
    resolved = name;
    if (&f == &MainLog()) log_facility::SetLogFileName(name);
    const std::string dir = ExtractFileDir(name);
    if (!dir.empty()) {
      if (const uint32_t code = EnsureOwnedDirectory(dir, 0700)) FolderFailure(dir, code);
    }
    if (old != nullptr) DetachInfo(f);
    f.Assign(name);
    info = AttachInfo(f, kept);
  }
  info->LogInfo = s;
  // A new-day reopen keeps the count, since the users who opened the stream still have to close
  // it.
  if (!newDay) info->RefCount = 1;
  info->StartTime = Now();
  // Kept unexpanded so that a new-day reopen expands a date constant afresh.
  info->FileName = std::string(n);
  const uint32_t code = f.OpenAppend();
  if (code != 0) {
    if (!newDay) DetachInfo(f);
    throw EZentaException(SysErrorMessage(code) + "\r\n" + f.Name(), code);
  }
}

void ReportOpenFailure(const std::string& resolved, const std::string& message) {
  ReportProgramEvent(39, resolved + ": " + message, 2, 1);
  // At level 0 later opens only count users, so the same failure is not met again at the next
  // open.
  SetLogLevel(0);
}

// Closes f if the header was written but the open failed afterwards.
void AbandonOpen(TLogStream& f, bool newDay) {
  if (f.IsOpen()) {
    // Errors of this close are swallowed so that the one which stopped the open is reported.
    try {
      f.Close();
    } catch (...) {
    }
  }
  // A successful close has already detached the info. A new-day reopen keeps it, because UnlockLog
  // still has to clear the flag in it.
  if (!newDay && InfoOf(f) != nullptr && !f.IsOpen()) DetachInfo(f);
}

}  // namespace

TLogFileInfo* LogFileInfo(TLogStream& f) {
  // The lock covers only the read. The final close deletes the info, so a caller must hold the
  // stream's lock or the open/close lock while using the pointer.
  TLockHolder hold(f.Lock());
  return InfoOf(f);
}

TLogStream& MainLog() {
  static TLogStream* const stream = new TLogStream;
  return *stream;
}

void OpenLog(TLogStream& f, std::string_view fileName, bool startInfo, bool dateData, bool timeData,
             bool threadID) {
  // With the default 31 this leaves 16, the new-day flag; startInfo and timeData alone then give
  // 16 + 1 + 4 = 21.
  LogInfoSet s = DefaultLogInfo() & static_cast<LogInfoSet>(~kLowerFour);
  if (startInfo) s |= LogInfoBit(logInfStartInfo);
  if (dateData) s |= LogInfoBit(logInfDateData);
  if (timeData) s |= LogInfoBit(logInfTimeData);
  if (threadID) s |= LogInfoBit(logInfThreadID);
  OpenLogEx(f, fileName, s);
}

void OpenLogEx(TLogStream& f, std::string_view fileName, LogInfoSet s) {
  const bool newDay = (s & kNewDay) != 0;
  std::string resolved;
  std::string failure;
  std::exception_ptr error;
  {
    TLockHolder openClose(log_facility::OpenCloseLock());
    TLockHolder streamLock(f.Lock());
    TLogFileInfo* info = InfoOf(f);
    if (f.IsOpen() && !newDay) {
      if (info == nullptr) return;  // opened without the facility
      if ((info->LogInfo & kLowerFour) != (s & kLowerFour)) {
        info->LogInfo = static_cast<LogInfoSet>(
            (info->LogInfo & (kRecreate | LogInfoBit(logConsole) | kNewDay)) | s);
      }
      ++info->RefCount;
      return;
    }
    bool relock = false;
    if (f.IsOpen() && newDay) {
      // Puts this thread's id in ThreadId, so the footer and the new header are written without
      // locking again. The UnlockLog below flushes the header to the file.
      LockLog(f);
      relock = true;
      f.Close();  // writes the footer; the info stays for the reopen
    }
    // At level 0 no file is opened, but the stream still gets an info and a count. The next open
    // at another level replaces them with a new info and a count of 1.
    if (LogLevel() == 0) {
      if (info == nullptr) info = AttachInfo(f, nullptr);
      ++info->RefCount;
      if (relock) log_facility::AbandonLock(f);
      return;
    }
    try {
      OpenResolved(f, fileName, s, newDay ? info : nullptr, resolved);
    } catch (const std::exception& e) {
      failure = e.what();
      error = std::current_exception();
      AbandonOpen(f, newDay);
    }
    if (relock) {
      if (error) {
        log_facility::AbandonLock(f);
      } else {
        UnlockLog(f);
      }
    }
  }
  if (!error) return;
  ReportOpenFailure(resolved, failure);
  if (IsWindowedProgram()) std::rethrow_exception(error);
}

void CloseLog(TLogStream& f) {
  TLockHolder openClose(log_facility::OpenCloseLock());
  if (!f.IsOpen()) return;
  TLogFileInfo* info = LogFileInfo(f);
  if (info == nullptr) {
    f.Close();
    return;
  }
  LockLog(f);
  // Lowered before the unlock, so that a new-day reopen there carries the new count. The state is
  // read again afterwards because that reopen may have failed and left the stream closed.
  --info->RefCount;
  UnlockLog(f);  // may reopen on a new day; the info stays the same object
  TLockHolder streamLock(f.Lock());
  info = InfoOf(f);
  if (f.IsOpen() && info != nullptr && info->RefCount <= 0) f.Close();
}

void LockLog(TLogStream& f) {
  f.Lock().Enter();
  if (TLogFileInfo* info = InfoOf(f)) info->ThreadId.store(CurrentThreadId());
}

void UnlockLog(TLogStream& f) {
  // Flushed while ThreadId still names this thread, so InOutWrapper writes directly. ThreadId is
  // then cleared before Leave; clearing it later could wipe the next holder's id.
  const uint32_t code = f.Flush();
  TLogFileInfo* info = InfoOf(f);
  bool newDayDue = false;
  if (info != nullptr) {
    info->ThreadId.store(0);
    // Only the outermost unlock looks for a new day. An inner one still holds the stream's lock,
    // and taking the open/close lock after it would reverse the order OpenLogEx uses and could
    // deadlock.
    newDayDue = f.Lock().Depth() == 1 && f.IsOpen() && (info->LogInfo & kRecreate) &&
                !(info->LogInfo & kNewDay) && !SameDay(info->StartTime, Now());
  }
  f.Lock().Leave();
  if (code != 0) throw EFilerError(SysErrorMessage(code));
  if (!newDayDue) return;
  // Checked again under both locks: another writer may have reopened it meanwhile.
  TLockHolder openClose(log_facility::OpenCloseLock());
  TLockHolder streamLock(f.Lock());
  info = InfoOf(f);
  if (info == nullptr || !f.IsOpen() || !(info->LogInfo & kRecreate) || (info->LogInfo & kNewDay) ||
      SameDay(info->StartTime, Now())) {
    return;
  }
  // Makes OpenLogEx close and reopen a stream that is already open, and CloseWrapper keep the
  // info. It is cleared on success and on an exception, since a flag left set would block the
  // reopen on later days.
  info->LogInfo |= kNewDay;
  // A copy, because OpenResolved assigns to info->FileName while OpenLogEx still works with a view
  // of the name.
  const std::string fileName = info->FileName;
  try {
    OpenLogEx(f, fileName, info->LogInfo);
  } catch (...) {
    if (TLogFileInfo* now = InfoOf(f)) now->LogInfo &= static_cast<LogInfoSet>(~kNewDay);
    throw;
  }
  if (TLogFileInfo* now = InfoOf(f)) now->LogInfo &= static_cast<LogInfoSet>(~kNewDay);
}

void WriteLogLine(TLogStream& f, std::string_view text) {
  LockLog(f);
  try {
    if (f.IsOpen()) {
      std::string line = LogLinePrefix(f);
      line.append(text);
      line.append("\r\n");
      f.Write(line);
    }
  } catch (...) {
    // Releases without a flush, which could raise a second error. UnlockLog stays outside the try
    // because it releases the lock itself even when it raises.
    log_facility::AbandonLock(f);
    throw;
  }
  UnlockLog(f);
}

namespace log_facility {

TReentrantLock& OpenCloseLock() {
  static TReentrantLock* const lock = new TReentrantLock;
  return *lock;
}

void AbandonLock(TLogStream& f) {
  if (TLogFileInfo* info = InfoOf(f)) info->ThreadId.store(0);
  f.Lock().Leave();
}

void CloseLogCompletely(TLogStream& f) {
  TLockHolder openClose(OpenCloseLock());
  TLockHolder streamLock(f.Lock());
  if (f.IsOpen()) {
    try {
      f.Close();
    } catch (...) {
    }
  }
  // Frees an info that Close did not: the close failed, or the stream got its info at level 0 and
  // was never opened.
  DetachInfo(f);
}

}  // namespace log_facility

}  // namespace zenta
