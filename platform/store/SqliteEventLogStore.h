// TSqliteEventLogStore: the event-log store (see EventLogStore.h) in one
// SQLite file, by default <StateDirectory()>/eventlog.db. One table of
// records; the time is kept as microseconds since the Unix epoch (UTC), the
// record number is the never-reused row id.
// Thread-safe (one connection guarded by a mutex); several processes may
// append and read at once (WAL, busy timeout, retried transactions).
//
// Retention: a writer removes entries older than MaxAge and, while the
// records take more than MaxBytes of the file, the oldest ones (down to 90 %
// of it, so that it does not prune at every append). It prunes after its
// first append and then after every 64th or once a minute; freed pages are
// reused, so the file stays near MaxBytes. Zero turns a limit off.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "platform/store/EventLogStore.h"
#include "platform/store/SqliteDb.h"

namespace zenta {

struct TEventLogRetention {
  uint64_t MaxBytes = 50ull * 1024 * 1024;
  std::chrono::seconds MaxAge = std::chrono::hours(24 * 90);
};

class TSqliteEventLogStore : public IEventLogStore {
 public:
  // Opened (and created) on first use; an unusable path fails every call.
  // readOnly: another account's log, read but never changed (see TSqliteDb).
  explicit TSqliteEventLogStore(std::string path, bool readOnly = false,
                                TEventLogRetention retention = {});

  const std::string& FileName() const { return FDb.Path(); }
  // Applies the retention limits now (see above).
  uint32_t Prune();

  uint32_t Append(const TEventLogEntry& entry, int64_t* recordNumber = nullptr) override;
  uint32_t Read(const TEventLogFilter& filter, std::vector<TEventLogRecord>& records,
                int64_t* lastRecord = nullptr) override;

 private:
  uint32_t PruneLocked();

  std::mutex FMutex;
  // State below is protected by FMutex.
  TSqliteDb FDb;
  const TEventLogRetention FRetention;
  uint32_t FAppendsSincePrune = 0;
  std::chrono::steady_clock::time_point FLastPrune{};
  bool FPruned = false;
};

}  // namespace zenta
