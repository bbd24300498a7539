// The log facility: optional diagnostic log files, switched on from the
// command line ("/LogLevel:<n>" with n > 0 opens the main log at start,
// "/LogFile:<path>" names it).
//
// Any TLogStream becomes a log through OpenLog: a TLogFileInfo hangs on its
// user-data slot and wrappers replace its drivers. The open wrapper gives
// the stream a 1024-byte buffer and writes the header block (program,
// folder, time, command line as CommandLineText() keeps it); the close
// wrapper writes the footer line. A line reaches the file when the buffer
// fills, at each UnlockLog and at close. A stream may be opened several
// times and closes with its last CloseLog. A stream with
// logRecreateOnNewDay is closed and opened again under its requested name at
// the first UnlockLog of a later day (by Now(), so a test clock can cross
// midnight); a name with a date constant then gives a new file.
//
// File names: the name, else /LogFile, expanded with the custom constant
// "prcID" (the process id); a name without folder goes to DefaultLogFolder,
// else to the folder of /LogFile, else to the process's default folder; a
// name without file part is "Log_{appexename}_{date:yyyymmddhhnn}_{prcID}.txt".
// The default folder: for root "$ZENTA_STATE_DIR/LogFiles/" when that is set,
// else "/var/log/zenta/"; for a service under its own account
// "$ZENTA_USER_STATE_DIR/LogFiles/"; for another service "$ZENTA_STATE_DIR/LogFiles/";
// for anyone else "{tmp}/{company}/LogFiles/". Missing folders are made with
// mode 0700; a folder (or a folder above it) of another user but root, or a
// link at the file's place, is refused (event 39, see below).
// "\" counts as a folder delimiter, as path settings from Windows sites hold
// it. The main log's resolved name is LogFileName(), the value of {log}.
//
// Console mode: the name "console" (given to OpenLog itself, not through
// /LogFile) writes to standard output. A console program always has it; a
// windowed one (a service) has it only when standard output is a terminal
// (there is no console to attach to or allocate here), otherwise the log
// stays closed without error.
//
// Failures of OpenLog (folder or file not creatable, bad constants) are
// reported as program event 39 ("<name as far as resolved>: <message>",
// kind 2, category 1), LogLevel becomes 0, and the exception reaches the
// caller in a windowed program only (kind pkWindowed without pkLibrary).
//
// Locks: the process-wide open/close lock serialises OpenLog and CloseLog
// (new-day reopens included); each stream's own re-entrant lock serialises
// its writers. The open/close lock is always taken before a stream's lock.
// The stream's lock lives with the stream rather than with its
// TLogFileInfo, because the final close frees the info while other threads
// may be waiting for the lock.
//
// A writer writes one line as LockLog, LogLinePrefix + text + CR LF,
// UnlockLog; WriteLogLine does exactly that.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Common/source/v16/LogStream.h"
#include "platform/core/DateTime.h"

namespace zenta {

enum LogInfoType : uint8_t {
  logInfStartInfo = 0,      // header when opened, footer when closed
  logInfDateData = 1,       // the prefix carries the date
  logInfTimeData = 2,       // the prefix carries the time
  logInfThreadID = 3,       // the prefix carries the thread id
  logRecreateOnNewDay = 4,  // reopen on the first unlock of a later day
  logConsole = 5,           // kept in the set only: nothing sets it and it echoes nothing
  logInfStarted = 6,        // internal: the header was written, a footer is owed
  InNewDayProcess = 7,      // internal: a new-day reopen is under way
};
// A set of LogInfoType, bit number = ordinal.
using LogInfoSet = uint8_t;
constexpr LogInfoSet LogInfoBit(LogInfoType t) { return static_cast<LogInfoSet>(1u << t); }
constexpr LogInfoSet DefaultLogInfoValue = 31;
constexpr size_t LogBufferSize = 1024;

// One per log stream, on its user-data slot from the first OpenLog until the
// final close. Fields are guarded by the stream's lock, RefCount and
// FileName by the open/close lock; ThreadId may be read by anyone.
struct TLogFileInfo : TStreamUserData {
  LogInfoSet LogInfo = 0;
  TTextDriver OpenFunc = nullptr;  // the stream's own drivers
  TTextDriver InOutFunc = nullptr;
  TTextDriver CloseFunc = nullptr;
  TDateTime StartTime = 0;  // last opened; moved by the "Date Changed" mark
  std::string FileName;     // as passed to OpenLog, unexpanded
  int16_t RefCount = 0;
  std::atomic<uint32_t> ThreadId{0};  // holder of the stream's lock (via LockLog), 0 for none
};

// The stream's info, or nullptr.
TLogFileInfo* LogFileInfo(TLogStream& f);

// The program's main log; never destroyed.
TLogStream& MainLog();

// Opens f as a log, or counts one more user of an open one. The flags are
// DefaultLogInfo() above bit 3 plus the four given ones.
void OpenLog(TLogStream& f, std::string_view fileName, bool startInfo = true, bool dateData = true,
             bool timeData = true, bool threadID = true);
// The same with a complete flag set (0: DefaultLogInfo()).
void OpenLogEx(TLogStream& f, std::string_view fileName, LogInfoSet logInfo);
// Releases one user; the last one closes the file. A closed stream is left alone.
void CloseLog(TLogStream& f);
// Takes the stream's lock and records the calling thread in ThreadId.
void LockLog(TLogStream& f);
// Flushes the buffer, clears ThreadId and releases the lock; when this
// thread no longer holds the lock, checks for a new day. A failed flush
// raises EFilerError with the system's text after the lock is released.
void UnlockLog(TLogStream& f);
// The text that starts a line: date, time, thread id as the flags say.
std::string LogLinePrefix(TLogStream& f);
// LockLog, prefix + text + CR LF, UnlockLog; nothing on a closed stream.
void WriteLogLine(TLogStream& f, std::string_view text);

// Replaceable header and footer writers (nullptr restores the defaults);
// each returns the writer it replaces.
using TLogWriterProc = void (*)(TLogStream& f);
void DefaultWriteLogHeader(TLogStream& f);
void DefaultWriteLogFooter(TLogStream& f);
TLogWriterProc SetWriteLogHeader(TLogWriterProc proc);
TLogWriterProc SetWriteLogFooter(TLogWriterProc proc);
void WriteLogHeader(TLogStream& f);
void WriteLogFooter(TLogStream& f);

// Process-wide settings. LogLevel and LogFileParam come from the switches at
// initialization; LogFileName is set by the main log's open.
int LogLevel();
void SetLogLevel(int level);
std::string LogFileParam();
void SetLogFileParam(std::string_view value);
std::string LogFileName();
std::string DefaultLogFolder();
void SetDefaultLogFolder(std::string_view folder);
LogInfoSet DefaultLogInfo();
void SetDefaultLogInfo(LogInfoSet info);

// Makes sure a console exists for console mode (see above); false when none
// can be had.
bool AttachLogConsole();

// Reads /LogFile and /LogLevel ("/LogLevel=3" gives "=3", which is no
// number: level 0) and registers the main log's startup and shutdown
// procedures for kind mask 23 (idempotent). Finalize reports
// "ProgramTerminate" (releasing the event source), closes the main log if
// it is still open and returns the settings to their initial values.
void InitializeLogFacility();
void FinalizeLogFacility();

}  // namespace zenta
