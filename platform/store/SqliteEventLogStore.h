// TSqliteEventLogStore: the event-log store (see EventLogStore.h) in one
// SQLite file, by default <StateDirectory()>/eventlog.db. One table of
// records; the time is kept as microseconds since the Unix epoch (UTC), the
// record number is the never-reused row id.
// Thread-safe; several processes may append and read at once (WAL, busy
// timeout, retried transactions).
//
// Group commit: Append checks the entry, queues it and returns; one writer
// thread per store commits what is queued in one transaction, in the order
// it was queued (so the order of one process is kept), while the next batch
// gathers. The first append of a store commits before it returns, so that an
// unusable file fails it; a later commit failure is answered by the next
// Append and by Flush. Flush waits until everything queued before it is
// committed; Read flushes first, so a process reads its own entries; other
// processes see an entry once it is committed. Destruction flushes. A process
// killed outright loses what was queued and not yet committed: the entries
// of the batch being committed and those that came during it (a commit takes
// a few milliseconds; the queue holds at most MaxQueuedEntries, then Append
// waits for room).
//
// Limits (TEventLogRetention), held for every source alike:
// - MaxEntryBytes: a longer message is cut (whole UTF-8 characters) and
//   ends with "…".
// - RateBurst per RateInterval: a source that reports more within one
//   interval has the rest dropped; when the interval ends one entry "K
//   entries of source S suppressed" (a warning under that source) tells how
//   many. Counted per store, so per process. RateBurst 0 turns it off.
// - MaxAge: older entries are removed (checked at the first commit and then
//   once a minute).
// - MaxBytes: when the records take more than that of the file, entries are
//   removed down to 90 % of it, fairly: each source is cut down, oldest
//   first, to a common share, except that a source keeps its newest entries
//   up to SourceMinBytes while the limit allows every source that floor. So
//   a flood from one source removes its own entries, not another's newest.
//   The newest entry of the log always stays. Freed pages are reused.
// Zero turns a limit off.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/store/EventLogStore.h"
#include "platform/store/SqliteDb.h"

namespace zenta {

struct TEventLogRetention {
  uint64_t MaxBytes = 50ull * 1024 * 1024;
  std::chrono::seconds MaxAge = std::chrono::hours(24 * 90);
  uint32_t RateBurst = 0;
  std::chrono::seconds RateInterval{30};
  uint64_t SourceMinBytes = 1024 * 1024;
  size_t MaxEntryBytes = 32 * 1024;
};

class TSqliteEventLogStore : public IEventLogStore {
 public:
  static constexpr size_t MaxQueuedEntries = 65536;

  // Opened (and created) on first use; an unusable path fails every call.
  // readOnly: another account's log, read but never changed (see TSqliteDb).
  explicit TSqliteEventLogStore(std::string path, bool readOnly = false,
                                TEventLogRetention retention = {});
  ~TSqliteEventLogStore() override;

  const std::string& FileName() const { return FDb.Path(); }
  // Applies the age and size limits now (see above).
  uint32_t Prune();

  uint32_t Append(const TEventLogEntry& entry, int64_t* recordNumber = nullptr) override;
  uint32_t Read(const TEventLogFilter& filter, std::vector<TEventLogRecord>& records,
                int64_t* lastRecord = nullptr) override;
  uint32_t Flush() override;

 private:
  struct TRate {
    std::chrono::steady_clock::time_point Start;
    uint32_t Count = 0;
    uint64_t Suppressed = 0;
    std::string Source;  // as first reported in the interval
  };
  struct TQueued {
    TEventLogEntry Entry;
    uint64_t Seq = 0;
    bool WantRecord = false;
  };

  // FQueueMutex held: false when the source is over its rate.
  bool Admit(const std::string& source, std::chrono::steady_clock::time_point now);
  // FQueueMutex held: queues the "suppressed" entries of the intervals that
  // ended (all of them when all is true).
  void QueueSuppressedNotes(std::chrono::steady_clock::time_point now, bool all);
  // FQueueMutex held.
  void StartWriter();
  void WaitCommitted(std::unique_lock<std::mutex>& lock);
  void WriterLoop();
  // FDbMutex held; recs gets the record numbers in batch order.
  uint32_t Commit(const std::deque<TQueued>& batch, std::vector<int64_t>& recs);
  uint32_t PruneLocked(bool age);

  const TEventLogRetention FRetention;
  const bool FReadOnly;
  const pid_t FPid;  // the process whose writer thread commits

  std::mutex FDbMutex;
  // State below is protected by FDbMutex.
  TSqliteDb FDb;
  std::chrono::steady_clock::time_point FLastAgePrune{};

  std::mutex FQueueMutex;
  std::condition_variable FWork;  // the writer waits on it
  std::condition_variable FDone;  // Flush, Append (room, record) wait on it
  // State below is protected by FQueueMutex.
  std::deque<TQueued> FQueue;
  uint64_t FQueuedSeq = 0;
  uint64_t FCommittedSeq = 0;
  uint32_t FWriterError = 0;  // the last failed commit, answered once
  bool FFirstDone = false;
  bool FStop = false;
  bool FWriterStarted = false;
  std::map<uint64_t, int64_t> FRecords;           // seq -> record number, for waiters
  std::unordered_map<std::string, TRate> FRates;  // by lower-case source
  std::thread FWriter;
};

}  // namespace zenta
