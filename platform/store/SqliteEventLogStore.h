// TSqliteEventLogStore: the event-log store (see EventLogStore.h) in one
// SQLite file, by default <StateDirectory()>/eventlog.db. One table of
// records; the time is kept as microseconds since the Unix epoch (UTC), the
// record number is the never-reused row id.
// Thread-safe (one connection guarded by a mutex); several processes may
// append and read at once (WAL, busy timeout, retried transactions).
#pragma once

#include <mutex>
#include <string>

#include "platform/store/EventLogStore.h"
#include "platform/store/SqliteDb.h"

namespace zenta {

class TSqliteEventLogStore : public IEventLogStore {
 public:
  // Opened (and created) on first use; an unusable path fails every call.
  // readOnly: another account's log, read but never changed (see TSqliteDb).
  explicit TSqliteEventLogStore(std::string path, bool readOnly = false);

  const std::string& FileName() const { return FDb.Path(); }

  uint32_t Append(const TEventLogEntry& entry, int64_t* recordNumber = nullptr) override;
  uint32_t Read(const TEventLogFilter& filter, std::vector<TEventLogRecord>& records,
                int64_t* lastRecord = nullptr) override;

 private:
  std::mutex FMutex;
  TSqliteDb FDb;  // guarded by FMutex
};

}  // namespace zenta
