// The log facility's process-wide settings, console mode and module
// initialization.
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "Common/source/v16/CommandLine.h"
#include "Common/source/v16/LogFacility.h"
#include "Common/source/v16/LogFacilityImpl.h"
#include "Common/source/v16/ProgramEvents.h"
#include "Common/source/v16/StartupHooks.h"
#include "platform/core/SysUtils.h"

namespace zenta {

namespace {

std::atomic<int> gLogLevel{0};
std::atomic<LogInfoSet> gDefaultLogInfo{DefaultLogInfoValue};
std::atomic<bool> gConsoleAttached{false};

// Protects the strings and gInitialized, while the settings above are atomics and need no lock.
// The getters return copies made under it, so a caller never holds a reference that a setter could
// change.
std::mutex gSettingsMutex;
// Guarded by gSettingsMutex:
std::string gLogFileParam;
std::string gLogFileName;
std::string gDefaultLogFolder;
bool gInitialized = false;

constexpr uint16_t kLogKindMask = 23;  // library, program, development environment, windowed

void StartMainLog() {
  if (LogLevel() <= 0) return;
  // Does nothing on a closed log. On an open one it gives up one user first, so a repeated start
  // does not add to the count. The empty name below then selects /LogFile.
  CloseLog(MainLog());
  OpenLog(MainLog(), "", true, true, true, true);
}

void StopMainLog() { CloseLog(MainLog()); }

}  // namespace

int LogLevel() { return gLogLevel.load(); }
void SetLogLevel(int level) { gLogLevel.store(level); }

std::string LogFileParam() {
  std::lock_guard<std::mutex> lock(gSettingsMutex);
  return gLogFileParam;
}

void SetLogFileParam(std::string_view value) {
  std::lock_guard<std::mutex> lock(gSettingsMutex);
  gLogFileParam = std::string(value);
}

std::string LogFileName() {
  std::lock_guard<std::mutex> lock(gSettingsMutex);
  return gLogFileName;
}

std::string DefaultLogFolder() {
  std::lock_guard<std::mutex> lock(gSettingsMutex);
  return gDefaultLogFolder;
}

void SetDefaultLogFolder(std::string_view folder) {
  std::lock_guard<std::mutex> lock(gSettingsMutex);
  gDefaultLogFolder = std::string(folder);
}

LogInfoSet DefaultLogInfo() { return gDefaultLogInfo.load(); }
void SetDefaultLogInfo(LogInfoSet info) { gDefaultLogInfo.store(info); }

bool AttachLogConsole() {
  const uint16_t kind = ProgramKind();
  const bool consoleProgram = (kind & pkExecutable) != 0 && (kind & pkWindowed) == 0;
  // A terminal once found is remembered until FinalizeLogFacility, so later calls do not ask
  // again.
  if (consoleProgram || gConsoleAttached.load()) return true;
  // Nothing to attach to or allocate here: a terminal on standard output is the console.
  if (::isatty(STDOUT_FILENO) == 1) {
    gConsoleAttached.store(true);
    return true;
  }
  return false;
}

namespace log_facility {
void SetLogFileName(std::string_view name) {
  std::lock_guard<std::mutex> lock(gSettingsMutex);
  gLogFileName = std::string(name);
}
}  // namespace log_facility

void InitializeLogFacility() {
  {
    // The mutex is held for the flag alone. SetLogFileParam below locks it too, and std::mutex is
    // not re-entrant, so keeping it would deadlock.
    std::lock_guard<std::mutex> lock(gSettingsMutex);
    if (gInitialized) return;
    gInitialized = true;
  }
  std::string value;
  if (FindSwitchValue("LogFile", value, true, true)) SetLogFileParam(value);
  if (FindSwitchValue("LogLevel", value, true, true)) {
    int32_t level = 0;
    // A value that is no number gives 0; without the switch the level stays as it was.
    SetLogLevel(TryStrToInt(value, level) ? level : 0);
  }
  // Registered last, so StartMainLog finds both switch values in place.
  RegisterStartupProc(&StartMainLog, &StopMainLog, kLogKindMask);
}

void FinalizeLogFacility() {
  {
    std::lock_guard<std::mutex> lock(gSettingsMutex);
    if (!gInitialized) return;
    gInitialized = false;
  }
  ReportProgramEvent(0, "ProgramTerminate", 2, 1);
  // Closes the log before the settings are reset, so a replaced footer writer still sees the
  // values of this run. It also ends users who never called CloseLog.
  log_facility::CloseLogCompletely(MainLog());
  SetLogLevel(0);
  SetLogFileParam("");
  log_facility::SetLogFileName("");
  SetDefaultLogFolder("");
  SetDefaultLogInfo(DefaultLogInfoValue);
  SetEventCategoryMask(3);
  // The next AttachLogConsole tests standard output afresh.
  gConsoleAttached.store(false);
}

}  // namespace zenta
