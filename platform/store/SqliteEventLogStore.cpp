/*
 * Keeps event log entries in an SQLite table that a background thread fills in batches. Append
 * checks, shortens and rate-limits an entry, stores the first one directly and queues later ones;
 * WriterLoop hands them to Commit and then prunes by age and size. FQueueMutex guards the queue,
 * the rate table, the sequence numbers and the writer's error, while FDbMutex guards the
 * connection; code that holds both takes FQueueMutex first, since the reverse could deadlock with
 * Append. A waiter notes a sequence number and sleeps until FCommittedSeq reaches it.
 */
#include "platform/store/SqliteEventLogStore.h"

#include <unistd.h>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/core/Win32Error.h"

namespace zenta {

using namespace win32;

namespace {

// Raise this when Schema changes: a file already at this version does not run it again.
constexpr int SchemaVersion = 3;
// AUTOINCREMENT keeps a record number from being used again after its row is pruned, so that
// AfterRecord in a filter stays a valid mark.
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
    "CREATE INDEX IF NOT EXISTS events_time ON events(time_us);"
    // Fair retention cuts each source from its oldest entry.
    "CREATE INDEX IF NOT EXISTS events_source ON events(source, rec)";

constexpr auto AgePruneEvery = std::chrono::minutes(1);
constexpr size_t MaxBatchEntries = 4096;
// How long the writer sleeps while a suppressed count waits for its interval.
constexpr auto NoteCheckEvery = std::chrono::milliseconds(200);

int64_t ToMicros(TEventTime t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

TEventTime FromMicros(int64_t us) {
  return TEventTime(
      std::chrono::duration_cast<TEventTime::duration>(std::chrono::microseconds(us)));
}

// At most max bytes, whole UTF-8 characters, "…" at the cut.
std::string CutMessage(const std::string& text, size_t max) {
  if (max == 0 || text.size() <= max) return text;
  static constexpr std::string_view Marker = "\xE2\x80\xA6";
  // With max 10 the marker takes 3 bytes and leaves 7 for text; if byte 7 is inside a character,
  // the loop backs up to that character's first byte and drops it whole.
  size_t end = max > Marker.size() ? max - Marker.size() : 0;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + std::string(Marker);
}

// Builds the key of FRates, so "App" and "APP" share one allowance; letters beyond ASCII stay
// distinct, as they do under NOCASE in Read.
std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

TSqliteEventLogStore::TSqliteEventLogStore(std::string path, bool readOnly,
                                           TEventLogRetention retention)
    : FRetention(retention),
      FReadOnly(readOnly),
      FPid(::getpid()),
      FDb(std::move(path), Schema, SchemaVersion, ERROR_EVENTLOG_FILE_CORRUPT, readOnly) {}

TSqliteEventLogStore::~TSqliteEventLogStore() {
  {
    // Set under the mutex so that the writer cannot test FStop, miss the notify and then go to
    // sleep. It works off the queue before join returns.
    std::lock_guard lock(FQueueMutex);
    FStop = true;
  }
  FWork.notify_all();
  if (FWriter.joinable()) FWriter.join();
}

// Counts entries per source within an interval. With RateBurst 3, entries 1 to 3 pass and the next
// two only raise Suppressed, which later becomes one note for 2 entries. A burst or an interval of
// zero turns the limit off.
bool TSqliteEventLogStore::Admit(const std::string& source,
                                 std::chrono::steady_clock::time_point now) {
  if (FRetention.RateBurst == 0 || FRetention.RateInterval.count() <= 0) return true;
  // Bounded: a flood of new names cannot grow the table past this.
  if (FRates.size() > 4096)
    std::erase_if(FRates, [](const auto& r) { return !r.second.Suppressed; });
  TRate& r = FRates[LowerAscii(source)];
  if (r.Count == 0 && r.Suppressed == 0) {
    r.Start = now;
    r.Source = source;
  }
  // An interval with suppressed entries is restarted in QueueSuppressedNotes instead; a restart
  // here would let new entries in ahead of the note.
  if (now - r.Start >= FRetention.RateInterval && r.Suppressed == 0) {
    r.Start = now;
    r.Count = 0;
  }
  if (r.Count < FRetention.RateBurst) {
    ++r.Count;
    return true;
  }
  ++r.Suppressed;
  StartWriter();  // it writes the note when the interval ends
  return false;
}

void TSqliteEventLogStore::StartWriter() {
  if (FWriterStarted || FReadOnly) return;
  FWriterStarted = true;
  FWriter = std::thread([this] { WriterLoop(); });
}

// Takes the newest sequence number at the call, so entries queued later do not lengthen the wait.
void TSqliteEventLogStore::WaitCommitted(std::unique_lock<std::mutex>& lock) {
  if (::getpid() != FPid) return;  // a fork child has no writer thread to wait for
  const uint64_t seq = FQueuedSeq;
  FWork.notify_one();
  FDone.wait(lock, [&] { return FCommittedSeq >= seq || !FWriterStarted; });
}

// Called by the writer with FQueueMutex held. Notes go straight into the queue and pass no rate
// check; all is set at shutdown, when a running interval is not waited for.
void TSqliteEventLogStore::QueueSuppressedNotes(std::chrono::steady_clock::time_point now,
                                                bool all) {
  for (auto& [key, r] : FRates) {
    if (r.Suppressed == 0 || (!all && now - r.Start < FRetention.RateInterval)) continue;
    TQueued q;
    q.Entry.Source = r.Source;
    q.Entry.EventType = EVENTLOG_WARNING_TYPE;
    q.Entry.Message =
        std::to_string(r.Suppressed) + " entries of source " + r.Source + " suppressed";
    q.Entry.TimeWritten = std::chrono::system_clock::now();
    q.Entry.ProcessId = static_cast<int32_t>(::getpid());
    // Numbers rise in queue order; WriterLoop relies on this when it takes the last entry's number
    // for the whole batch.
    q.Seq = ++FQueuedSeq;
    FQueue.push_back(std::move(q));
    // The note opens the next interval.
    r.Suppressed = 0;
    r.Count = 0;
    r.Start = now;
  }
}

uint32_t TSqliteEventLogStore::Append(const TEventLogEntry& e, int64_t* recordNumber) {
  if (e.Source.empty() || !IsValidEventType(e.EventType)) return ERROR_INVALID_PARAMETER;
  TQueued q;
  q.Entry = e;
  q.Entry.Message = CutMessage(e.Message, FRetention.MaxEntryBytes);
  q.WantRecord = recordNumber != nullptr;
  std::unique_lock lock(FQueueMutex);
  if (!Admit(e.Source, std::chrono::steady_clock::now())) return ERROR_SUCCESS;
  // Read-only stores and forked children take this path whenever an entry is admitted, having no
  // writer thread. FQueueMutex stays held across the commit, so no other thread queues an entry
  // before the first result is known.
  if (FReadOnly || !FFirstDone || ::getpid() != FPid) {
    // The first entry goes in now: an unusable file fails this call.
    std::deque<TQueued> one;
    one.push_back(std::move(q));
    std::vector<int64_t> recs;
    uint32_t rc;
    {
      std::lock_guard db(FDbMutex);
      rc = Commit(one, recs);
      if (rc == ERROR_SUCCESS) PruneLocked(true);
    }
    if (rc != ERROR_SUCCESS) return rc;
    FFirstDone = true;
    if (recordNumber) *recordNumber = recs.front();
    return ERROR_SUCCESS;
  }
  // A background failure is handed out once, to the next caller, and that caller's entry is not
  // queued.
  if (FWriterError != ERROR_SUCCESS) return std::exchange(FWriterError, ERROR_SUCCESS);
  FDone.wait(lock, [&] { return FQueue.size() < MaxQueuedEntries || FStop; });
  q.Seq = ++FQueuedSeq;
  const uint64_t seq = q.Seq;
  FQueue.push_back(std::move(q));
  StartWriter();
  FWork.notify_one();
  if (!recordNumber) return ERROR_SUCCESS;
  FDone.wait(lock, [&] { return FCommittedSeq >= seq; });
  auto it = FRecords.find(seq);
  if (it == FRecords.end()) return std::exchange(FWriterError, ERROR_SUCCESS);
  *recordNumber = it->second;
  FRecords.erase(it);
  return ERROR_SUCCESS;
}

uint32_t TSqliteEventLogStore::Flush() {
  std::unique_lock lock(FQueueMutex);
  WaitCommitted(lock);
  return std::exchange(FWriterError, ERROR_SUCCESS);
}

void TSqliteEventLogStore::WriterLoop() {
  std::unique_lock lock(FQueueMutex);
  for (;;) {
    auto pending = [&] {
      for (const auto& [key, r] : FRates)
        if (r.Suppressed) return true;
      return false;
    };
    // Either wait may end early, since the loop looks at everything again. The short one serves
    // notes, which fall due by the clock with no notify; the long one brings the writer back for
    // the age prune.
    if (FQueue.empty() && !FStop) {
      if (pending())
        FWork.wait_for(lock, NoteCheckEvery);
      else
        FWork.wait_for(lock, AgePruneEvery);
    }
    QueueSuppressedNotes(std::chrono::steady_clock::now(), FStop);
    // A batch stays small against the size limit, so that the file does not
    // grow far past it before the next prune.
    std::deque<TQueued> batch;
    // A sixteenth of the limit, but at least 16 KiB: a limit of 1 MiB gives 64 KiB, while 100 KiB
    // would give 6.25 and is raised to 16. The last entry taken may carry a batch past this.
    const uint64_t batchBytes =
        FRetention.MaxBytes ? std::max<uint64_t>(FRetention.MaxBytes / 16, 16 * 1024) : UINT64_MAX;
    uint64_t bytes = 0;
    while (!FQueue.empty() && batch.size() < MaxBatchEntries && bytes < batchBytes) {
      bytes += FQueue.front().Entry.Message.size() + 64;
      batch.push_back(std::move(FQueue.front()));
      FQueue.pop_front();
    }
    const uint64_t last = batch.empty() ? FCommittedSeq : batch.back().Seq;
    // Read under the same lock as the notes above. If FStop is set during the commit, the loop
    // must go round once more, or the last suppressed counts would be lost.
    const bool stop = FStop;
    lock.unlock();
    FDone.notify_all();  // room in the queue
    uint32_t rc = ERROR_SUCCESS;
    std::vector<int64_t> recs;
    {
      std::lock_guard db(FDbMutex);
      if (!batch.empty()) rc = Commit(batch, recs);
      const bool ageDue = std::chrono::steady_clock::now() - FLastAgePrune >= AgePruneEvery;
      if (rc == ERROR_SUCCESS && (!batch.empty() || ageDue)) PruneLocked(ageDue);
    }
    lock.lock();
    if (rc != ERROR_SUCCESS) {
      FWriterError = rc;
    } else {
      for (size_t i = 0; i < batch.size(); ++i)
        if (batch[i].WantRecord) FRecords[batch[i].Seq] = recs[i];
    }
    // Moves on after a failed commit too, otherwise its waiters would sleep on; one that wanted a
    // number then finds none in FRecords.
    FCommittedSeq = std::max(FCommittedSeq, last);
    FDone.notify_all();
    if (stop && FQueue.empty()) return;
  }
}

uint32_t TSqliteEventLogStore::Commit(const std::deque<TQueued>& batch,
                                      std::vector<int64_t>& recs) {
  uint32_t rc = FDb.Transaction(true, [&]() -> uint32_t {
    // The body runs again when the database was busy, so numbers from an abandoned try must go.
    recs.clear();
    for (const TQueued& q : batch) {
      const TEventLogEntry& e = q.Entry;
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
      recs.push_back(FDb.LastInsertRowId());
    }
    return ERROR_SUCCESS;
  });
  return rc;
}

uint32_t TSqliteEventLogStore::Prune() {
  Flush();
  std::lock_guard lock(FDbMutex);
  return PruneLocked(true);
}

uint32_t TSqliteEventLogStore::PruneLocked(bool age) {
  if (age) {
    // Set before the work, so a failing age prune waits for the next interval instead of running
    // after each batch.
    FLastAgePrune = std::chrono::steady_clock::now();
  }
  return FDb.Transaction(true, [&]() -> uint32_t {
    if (age && FRetention.MaxAge.count() > 0)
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
    // Pruning aims at nine tenths of the limit, so that the next few entries do not trigger it
    // again.
    const int64_t target = limit / 10 * 9;
    // A few rounds mend a misjudged share.
    for (int round = 0; round < 8; ++round) {
      // Deleted rows leave free pages without shrinking the file, so only pages in use are
      // counted; otherwise the rounds would show no progress.
      const int64_t used =
          (pragma("PRAGMA page_count") - pragma("PRAGMA freelist_count")) * pageSize;
      if (used <= limit) break;
      // What each source takes, in the units of the records' own sizes.
      std::vector<std::pair<std::string, int64_t>> sources;
      int64_t total = 0;
      {
        // 64 bytes for what a record takes besides its message.
        auto s = FDb.Prepare(
            "SELECT source, sum(length(CAST(message AS BLOB)) + 64) FROM events GROUP BY source");
        while (s.Step()) {
          sources.emplace_back(s.ColumnText(0), s.ColumnInt(1));
          total += sources.back().second;
        }
      }
      if (total <= 0) break;
      // Converts between file bytes and record units. With 1,200,000 bytes used for 800,000 units,
      // perUnit is 1.5; a target of 900,000 bytes lets 600,000 units stay, and a SourceMinBytes of
      // 90,000 becomes a floor of 60,000.
      const double perUnit = static_cast<double>(used) / static_cast<double>(total);
      const auto keepTotal = static_cast<int64_t>(static_cast<double>(target) / perUnit);
      const auto floorUnits =
          static_cast<int64_t>(static_cast<double>(FRetention.SourceMinBytes) / perUnit);
      // Each source's floor, when the limit allows every source its floor.
      int64_t floors = 0;
      for (const auto& [name, size] : sources) floors += std::min(size, floorUnits);
      // Floors hold for all sources or for none, so that a cap of 0 fits and the search below
      // starts from a valid value.
      const int64_t floor = floors <= keepTotal ? floorUnits : 0;
      // The common share: the largest cap whose kept total fits.
      auto kept = [&](int64_t cap) {
        int64_t sum = 0;
        for (const auto& [name, size] : sources)
          sum += std::min(size, std::max(cap, std::min(size, floor)));
        return sum;
      };
      // In the example, sources of 500,000, 200,000 and 100,000 units get the cap 300,000: 300,000
      // + 200,000 + 100,000 is 600,000, so only the largest source is cut.
      int64_t lo = 0, hi = 0;
      for (const auto& [name, size] : sources) hi = std::max(hi, size);
      while (lo < hi) {
        // Rounds up: with lo 4 and hi 5 the middle is 5, whereas 4 could set lo to itself for
        // ever.
        int64_t mid = lo + (hi - lo + 1) / 2;
        if (kept(mid) <= keepTotal)
          lo = mid;
        else
          hi = mid - 1;
      }
      bool removed = false;
      for (const auto& [name, size] : sources) {
        const int64_t keep = std::max(lo, std::min(size, floor));
        if (size <= keep) continue;
        // Adds sizes from the newest record back: three records of 100 with keep 250 reach 100,
        // 200 and 300, and the oldest goes. The newest record of the whole log stays even if it
        // exceeds the share.
        FDb.Prepare(
               "DELETE FROM events WHERE rec IN (SELECT rec FROM (SELECT rec,"
               " sum(length(CAST(message AS BLOB)) + 64) OVER (ORDER BY rec DESC) AS acc"
               " FROM events WHERE source = ?1) WHERE acc > ?2)"
               " AND rec <> (SELECT max(rec) FROM events)")
            .Bind(1, name)
            .Bind(2, keep)
            .Exec();
        removed = removed || FDb.Changes() > 0;
      }
      if (!removed) break;
    }
    return ERROR_SUCCESS;
  });
}

uint32_t TSqliteEventLogStore::Read(const TEventLogFilter& f, std::vector<TEventLogRecord>& records,
                                    int64_t* lastRecord) {
  // Commas on both sides make instr match whole numbers: types 2 and 16 give ",2,,16,", where
  // ",1," is not found.
  std::string types;
  for (uint16_t t : f.Types) {
    types += ',';
    types += std::to_string(t);
    types += ',';
  }
  // Entries queued before this call are waited for, so that the query can see them. The lock ends
  // with this block, and other threads can append during the query.
  if (!FReadOnly) {
    std::unique_lock queue(FQueueMutex);
    WaitCommitted(queue);
  }
  std::lock_guard lock(FDbMutex);
  // Reading an event log that was never written does not create it (`sc run`
  // reads the newest record before every start).
  if (FDb.NotCreated()) {
    records.clear();
    if (lastRecord) *lastRecord = 0;
    return ERROR_SUCCESS;
  }
  // Filled instead of the caller's variables, which stay as they were on failure.
  std::vector<TEventLogRecord> found;
  int64_t last = 0;
  uint32_t rc = FDb.Transaction(false, [&]() -> uint32_t {
    found.clear();
    {
      // The highest number in the whole log, whatever the filter; within one transaction both
      // queries see the same state.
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
    // A filter that is not set leaves its parameter NULL, which switches off that condition; this
    // needs the bindings cleared by TSqliteStmt's destructor.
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
