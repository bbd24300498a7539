#include "platform/store/SqliteEventLogStore.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "platform/core/Win32Error.h"

namespace zenta {

using namespace win32;

namespace {

constexpr int SchemaVersion = 2;
constexpr const char* Schema =
    "CREATE TABLE IF NOT EXISTS events("
    " rec INTEGER PRIMARY KEY AUTOINCREMENT,"
    " time_us INTEGER NOT NULL,"
    " source TEXT NOT NULL,"
    " type INTEGER NOT NULL,"
    " category INTEGER NOT NULL,"
    " event_id INTEGER NOT NULL,"
    " message TEXT NOT NULL,"
    " pid INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS events_time ON events(time_us)";

constexpr uint32_t PruneEveryAppends = 64;
constexpr auto PruneEvery = std::chrono::minutes(1);

int64_t ToMicros(TEventTime t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

TEventTime FromMicros(int64_t us) {
  return TEventTime(
      std::chrono::duration_cast<TEventTime::duration>(std::chrono::microseconds(us)));
}

}  // namespace

TSqliteEventLogStore::TSqliteEventLogStore(std::string path, bool readOnly,
                                           TEventLogRetention retention)
    : FDb(std::move(path), Schema, SchemaVersion, ERROR_EVENTLOG_FILE_CORRUPT, readOnly),
      FRetention(retention) {}

uint32_t TSqliteEventLogStore::Prune() {
  std::lock_guard lock(FMutex);
  return PruneLocked();
}

uint32_t TSqliteEventLogStore::PruneLocked() {
  FPruned = true;
  FAppendsSincePrune = 0;
  FLastPrune = std::chrono::steady_clock::now();
  return FDb.Transaction(true, [&]() -> uint32_t {
    if (FRetention.MaxAge.count() > 0)
      FDb.Prepare("DELETE FROM events WHERE time_us < ?1")
          .Bind(1, ToMicros(std::chrono::system_clock::now() - FRetention.MaxAge))
          .Exec();
    if (FRetention.MaxBytes == 0) return ERROR_SUCCESS;
    auto pragma = [&](const char* sql) {
      auto s = FDb.Prepare(sql);
      return s.Step() ? s.ColumnInt(0) : 0;
    };
    const int64_t pageSize = pragma("PRAGMA page_size");
    const auto limit = static_cast<int64_t>(std::min<uint64_t>(FRetention.MaxBytes, INT64_MAX / 2));
    // Each round removes the share of records that the excess is of the
    // used pages; a few rounds mend a misjudged share.
    for (int round = 0; round < 8; ++round) {
      const int64_t used =
          (pragma("PRAGMA page_count") - pragma("PRAGMA freelist_count")) * pageSize;
      if (used <= limit) break;
      // The newest entry stays, however small the limit.
      const int64_t records = pragma("SELECT count(*) FROM events");
      if (records <= 1) break;
      const int64_t target = limit / 10 * 9;
      const double share = static_cast<double>(used - target) / static_cast<double>(used);
      const auto remove =
          std::clamp<int64_t>(static_cast<int64_t>(share * records) + 1, 1, records - 1);
      FDb.Prepare("DELETE FROM events WHERE rec IN (SELECT rec FROM events ORDER BY rec LIMIT ?1)")
          .Bind(1, remove)
          .Exec();
    }
    return ERROR_SUCCESS;
  });
}

uint32_t TSqliteEventLogStore::Append(const TEventLogEntry& e, int64_t* recordNumber) {
  if (e.Source.empty() || !IsValidEventType(e.EventType)) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(FMutex);
  int64_t rec = 0;
  uint32_t rc = FDb.Transaction(true, [&]() -> uint32_t {
    FDb.Prepare(
           "INSERT INTO events(time_us, source, type, category, event_id, message, pid)"
           " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)")
        .Bind(1, ToMicros(e.TimeWritten))
        .Bind(2, e.Source)
        .Bind(3, e.EventType)
        .Bind(4, e.Category)
        .Bind(5, static_cast<int64_t>(e.EventId))
        .Bind(6, e.Message)
        .Bind(7, e.ProcessId)
        .Exec();
    rec = FDb.LastInsertRowId();
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) return rc;
  if (recordNumber) *recordNumber = rec;
  if (!FPruned || ++FAppendsSincePrune >= PruneEveryAppends ||
      std::chrono::steady_clock::now() - FLastPrune >= PruneEvery)
    PruneLocked();  // the entry is stored whatever the pruning gives
  return ERROR_SUCCESS;
}

uint32_t TSqliteEventLogStore::Read(const TEventLogFilter& f, std::vector<TEventLogRecord>& records,
                                    int64_t* lastRecord) {
  std::string types;
  for (uint16_t t : f.Types) {
    types += ',';
    types += std::to_string(t);
    types += ',';
  }
  std::lock_guard lock(FMutex);
  // Reading an event log that was never written does not create it (`sc run`
  // reads the newest record before every start).
  if (FDb.NotCreated()) {
    records.clear();
    if (lastRecord) *lastRecord = 0;
    return ERROR_SUCCESS;
  }
  std::vector<TEventLogRecord> found;
  int64_t last = 0;
  uint32_t rc = FDb.Transaction(false, [&]() -> uint32_t {
    found.clear();
    {
      auto s = FDb.Prepare("SELECT coalesce(max(rec), 0) FROM events");
      if (s.Step()) last = s.ColumnInt(0);
    }
    // Newest first so that LIMIT keeps the newest; reversed below.
    auto s = FDb.Prepare(
        "SELECT rec, time_us, source, type, category, event_id, message, pid FROM events"
        " WHERE rec > ?1"
        " AND (?2 IS NULL OR source = ?2 COLLATE NOCASE)"
        " AND (?3 IS NULL OR time_us >= ?3)"
        " AND (?4 IS NULL OR time_us <= ?4)"
        " AND (?5 IS NULL OR instr(?5, ',' || type || ',') > 0)"
        " ORDER BY rec DESC LIMIT ?6");
    s.Bind(1, f.AfterRecord);
    if (!f.Source.empty()) s.Bind(2, f.Source);
    if (f.Since) s.Bind(3, ToMicros(*f.Since));
    if (f.Until) s.Bind(4, ToMicros(*f.Until));
    if (!types.empty()) s.Bind(5, types);
    s.Bind(6, f.Limit ? static_cast<int64_t>(f.Limit) : -1);
    while (s.Step()) {
      TEventLogRecord r;
      r.RecordNumber = s.ColumnInt(0);
      r.TimeWritten = FromMicros(s.ColumnInt(1));
      r.Source = s.ColumnText(2);
      r.EventType = static_cast<uint16_t>(s.ColumnInt(3));
      r.Category = static_cast<uint16_t>(s.ColumnInt(4));
      r.EventId = static_cast<uint32_t>(s.ColumnInt(5));
      r.Message = s.ColumnText(6);
      r.ProcessId = static_cast<int32_t>(s.ColumnInt(7));
      found.push_back(std::move(r));
    }
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) return rc;
  std::reverse(found.begin(), found.end());
  records = std::move(found);
  if (lastRecord) *lastRecord = last;
  return ERROR_SUCCESS;
}

}  // namespace zenta
