// The event-log store: the Application log of the emulated platform. Entries
// carry a source name, an event type with its Win32 value, a category, an
// event id, one insertion string (the message), the time written and the
// reporting process. Records are numbered in the order they were written.
// Operations return Win32 error codes and never throw; a damaged store file
// gives ERROR_EVENTLOG_FILE_CORRUPT (see LastSqliteFailure() in SqliteDb.h).
// Implementations are safe for concurrent use from several threads and, where
// they persist, from several processes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zenta {

constexpr uint16_t EVENTLOG_SUCCESS = 0x0000;
constexpr uint16_t EVENTLOG_ERROR_TYPE = 0x0001;
constexpr uint16_t EVENTLOG_WARNING_TYPE = 0x0002;
constexpr uint16_t EVENTLOG_INFORMATION_TYPE = 0x0004;
constexpr uint16_t EVENTLOG_AUDIT_SUCCESS = 0x0008;
constexpr uint16_t EVENTLOG_AUDIT_FAILURE = 0x0010;

bool IsValidEventType(uint16_t type);
// "Error", "Warning", "Information", "Success", "Audit Success", "Audit Failure".
std::string_view EventTypeName(uint16_t type);
// Accepts those names without regard to letter case (and "info"); false when unknown.
bool EventTypeFromName(std::string_view name, uint16_t& type);

using TEventTime = std::chrono::system_clock::time_point;

struct TEventLogEntry {
  std::string Source;
  uint16_t EventType = EVENTLOG_INFORMATION_TYPE;
  uint16_t Category = 0;
  uint32_t EventId = 0;
  std::string Message;
  TEventTime TimeWritten{};
  int32_t ProcessId = 0;
};

struct TEventLogRecord : TEventLogEntry {
  int64_t RecordNumber = 0;
};

// Which records Read returns; every field left at its default matches all.
struct TEventLogFilter {
  std::string Source;               // compared without regard to ASCII letter case
  std::vector<uint16_t> Types;      // any of these
  std::optional<TEventTime> Since;  // TimeWritten >= Since
  std::optional<TEventTime> Until;  // TimeWritten <= Until
  int64_t AfterRecord = 0;          // RecordNumber > AfterRecord
  size_t Limit = 0;                 // only the newest Limit matches; 0 for all
};

class IEventLogStore {
 public:
  virtual ~IEventLogStore() = default;
  // Stores the entry as given (the caller sets time and process id); an
  // invalid event type or an empty source gives ERROR_INVALID_PARAMETER.
  virtual uint32_t Append(const TEventLogEntry& entry, int64_t* recordNumber = nullptr) = 0;
  // Matching records, oldest first (by record number). *lastRecord (when
  // given) gets the newest record number of the whole log at that moment (0
  // when empty), matching or not: a follower goes on after it instead of
  // reading the unmatched records again.
  virtual uint32_t Read(const TEventLogFilter& filter, std::vector<TEventLogRecord>& records,
                        int64_t* lastRecord = nullptr) = 0;
  // Waits until every entry appended before is committed; the error of a
  // commit that failed since the last answer, else ERROR_SUCCESS.
  virtual uint32_t Flush() { return 0; }
};

// The process-wide store: a TSqliteEventLogStore on <StateDirectory()>/eventlog.db,
// reopened after a change of $ZENTA_STATE_DIR or a fork, like RegistryStore().
// Its retention limits (default 50 MB, 90 days; 0 turns one off) are read
// when it opens from the values MaxSize (bytes) and RetentionDays under
// EventLogSettingsKey in HKLM.
constexpr const char* EventLogSettingsKey =
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";
// More settings there, each with its default: SourceRateBurst (1000) entries
// per SourceRateInterval (30 s) and source, SourceMinSize (1 MB) kept of each
// source's newest entries, MaxEntrySize (32 KB) of a message (see
// TSqliteEventLogStore for what they do).
constexpr uint32_t DefaultSourceRateBurst = 1000;
constexpr uint32_t DefaultSourceRateInterval = 30;
std::shared_ptr<IEventLogStore> EventLogStore();
// Flushes the process-wide store when one is open (0 when none); also run
// at exit.
uint32_t FlushEventLog();
// Replaces the process-wide store; nullptr returns to the default.
void SetEventLogStore(std::shared_ptr<IEventLogStore> store);

}  // namespace zenta
