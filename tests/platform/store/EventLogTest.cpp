/*
 * Drives the event log from both ends: entries go in through event sources or straight through a
 * store's Append, and come back through Read under a filter. Tests on the fixture's ReadAll share
 * the store that EventLogStore() returns, while the tests of size, rate and shutdown open a
 * TSqliteEventLogStore on a file of their own. Event ids are mostly counted up from 1, so a list
 * of ids shows which entries survived and in what order. The forwarder and the state directory
 * variable are process-wide, so a test that changes one affects whatever runs after it in the same
 * process.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "platform/core/Win32Error.h"
#include "platform/store/EventForwarder.h"
#include "platform/store/EventLogStore.h"
#include "platform/store/EventSource.h"
#include "platform/store/RegistryStore.h"
#include "platform/store/SqliteEventLogStore.h"
#include "tests/platform/store/TestStateDir.h"

using namespace zenta;
using namespace zenta::win32;
using namespace std::chrono_literals;

namespace {

class EventLogTest : public test::TStateDirTest {
 protected:
  // A failed read is recorded with EXPECT because gtest's ASSERT macros return without a value and
  // so cannot be used in a function that returns one. The caller then goes on with whatever was
  // filled in.
  std::vector<TEventLogRecord> ReadAll(const TEventLogFilter& filter = {}) {
    std::vector<TEventLogRecord> records;
    EXPECT_EQ(EventLogStore()->Read(filter, records), ERROR_SUCCESS);
    return records;
  }
  // Keeps the order of the records, so comparing the result with a list checks the read order as
  // well as the selection.
  static std::vector<uint32_t> Ids(const std::vector<TEventLogRecord>& records) {
    std::vector<uint32_t> ids;
    for (const auto& r : records) ids.push_back(r.EventId);
    return ids;
  }
};

TEST_F(EventLogTest, ReportedEntriesKeepEveryField) {
  // Starts at a value other than ERROR_SUCCESS, so the check after the call proves that the
  // function wrote it.
  uint32_t error = 1;
  auto source = RegisterEventSource("", "ZentaClientService", &error);
  ASSERT_TRUE(source);
  EXPECT_EQ(error, ERROR_SUCCESS);
  auto before = std::chrono::system_clock::now();
  EXPECT_EQ(ReportEvent(source.get(), EVENTLOG_WARNING_TYPE, 1, 39, "line one\r\nline two"),
            ERROR_SUCCESS);
  // This id has its top bit set and would turn negative in a signed 32-bit column or variable; the
  // check on records[1] below shows that it comes back unchanged.
  EXPECT_EQ(source->Report(EVENTLOG_SUCCESS, 0, 0xC0000001u, ""), ERROR_SUCCESS);
  auto after = std::chrono::system_clock::now();
  DeregisterEventSource(source);
  EXPECT_FALSE(source);

  auto records = ReadAll();
  ASSERT_EQ(records.size(), 2u);
  const auto& r = records[0];
  EXPECT_EQ(r.Source, "ZentaClientService");
  EXPECT_EQ(r.EventType, EVENTLOG_WARNING_TYPE);
  EXPECT_EQ(r.Category, 1);
  EXPECT_EQ(r.EventId, 39u);
  EXPECT_EQ(r.Message, "line one\r\nline two");
  EXPECT_EQ(r.ProcessId, static_cast<int32_t>(::getpid()));
  // The microsecond of slack on both sides lets the stored time be rounded to whole microseconds
  // without falling outside the two clock readings.
  EXPECT_GE(r.TimeWritten, before - 1us);
  EXPECT_LE(r.TimeWritten, after + 1us);
  EXPECT_LT(records[0].RecordNumber, records[1].RecordNumber);
  EXPECT_EQ(records[1].EventId, 0xC0000001u);
  EXPECT_EQ(records[1].EventType, EVENTLOG_SUCCESS);

  // Registration reports failure twice, by a null source and through the error argument. None of
  // the refused calls from here on may leave an entry, which the final count of 2 checks.
  EXPECT_EQ(RegisterEventSource("\\\\server", "X", &error), nullptr);
  EXPECT_EQ(error, ERROR_BAD_NETPATH);
  EXPECT_EQ(RegisterEventSource("", "", &error), nullptr);
  EXPECT_EQ(error, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ReportEvent(nullptr, EVENTLOG_ERROR_TYPE, 0, 0, "x"), ERROR_INVALID_HANDLE);
  // A type is one value, not a mask: 3 would be error (1) and warning (2) together, and it is
  // refused.
  EXPECT_EQ(TEventSource("S").Report(3, 0, 0, "bad type"), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ReadAll().size(), 2u);
}

TEST_F(EventLogTest, FiltersBySourceTypeTimeRecordAndLimit) {
  // The rows below carry fixed times in the past, so an age limit would prune them before they
  // could be read.
  test::KeepEventsOfAnyAge();
  auto store = EventLogStore();
  const auto t0 = std::chrono::system_clock::time_point(std::chrono::seconds(1727776800));
  struct Row {
    const char* source;
    uint16_t type;
    int hours;
    uint32_t id;
  };
  // Ids rise with the time, one hour apart, and one source differs from "Svc" only in case. Each
  // expected list below can be worked out from this table.
  const Row rows[] = {{"Svc", EVENTLOG_ERROR_TYPE, 0, 1},
                      {"svc", EVENTLOG_INFORMATION_TYPE, 1, 2},
                      {"Other", EVENTLOG_ERROR_TYPE, 2, 3},
                      {"Svc", EVENTLOG_WARNING_TYPE, 3, 4},
                      {"Svc", EVENTLOG_INFORMATION_TYPE, 4, 5}};
  for (const auto& row : rows) {
    TEventLogEntry e;
    e.Source = row.source;
    e.EventType = row.type;
    e.EventId = row.id;
    e.TimeWritten = t0 + std::chrono::hours(row.hours);
    ASSERT_EQ(store->Append(e), ERROR_SUCCESS);
  }
  struct Case {
    const char* what;
    TEventLogFilter filter;
    std::vector<uint32_t> ids;
  };
  auto since = [&](int h) {
    TEventLogFilter f;
    f.Since = t0 + std::chrono::hours(h);
    return f;
  };
  auto until = [&](int h) {
    TEventLogFilter f;
    f.Until = t0 + std::chrono::hours(h);
    return f;
  };
  const Case cases[] = {
      {"all", {}, {1, 2, 3, 4, 5}},
      {"source ignores case",
       [] {
         TEventLogFilter f;
         f.Source = "SVC";
         return f;
       }(),
       {1, 2, 4, 5}},
      {"types",
       [] {
         TEventLogFilter f;
         // An entry matches when its type is one of those listed; an empty list, as in the "all"
         // case, does not restrict the type.
         f.Types = {EVENTLOG_ERROR_TYPE, EVENTLOG_WARNING_TYPE};
         return f;
       }(),
       {1, 3, 4}},
      {"since is inclusive", since(3), {4, 5}},
      {"until is inclusive", until(1), {1, 2}},
      {"window",
       [&] {
         auto f = since(1);
         f.Until = t0 + std::chrono::hours(3);
         return f;
       }(),
       {2, 3, 4}},
      {"newest two",
       [] {
         TEventLogFilter f;
         // The limit keeps the newest matches but still returns them oldest first, hence 4, 5 and
         // not 5, 4.
         f.Limit = 2;
         return f;
       }(),
       {4, 5}},
      {"combined",
       [] {
         TEventLogFilter f;
         f.Source = "svc";
         f.Types = {EVENTLOG_INFORMATION_TYPE};
         // Source and type leave ids 2 and 5, and the limit of one keeps the newer.
         f.Limit = 1;
         return f;
       }(),
       {5}},
  };
  for (const auto& c : cases) EXPECT_EQ(Ids(ReadAll(c.filter)), c.ids) << c.what;

  auto all = ReadAll();
  TEventLogFilter after;
  // AfterRecord is exclusive: all[2] is the entry with id 3, so reading goes on at 4. The number
  // is taken from a read because record numbers need not equal the ids.
  after.AfterRecord = all[2].RecordNumber;
  EXPECT_EQ(Ids(ReadAll(after)), (std::vector<uint32_t>{4, 5}));
}

TEST_F(EventLogTest, AReaderLearnsTheLastRecordWhetherItMatchedOrNot) {
  auto store = EventLogStore();
  TEventLogFilter onlyB;
  onlyB.Source = "B";
  std::vector<TEventLogRecord> records;
  // Begins at -1 so that the 0 expected for an empty log must have been stored by Read.
  int64_t last = -1;
  const std::string file = StateDir() + "/eventlog.db";
  ASSERT_EQ(store->Read(onlyB, records, &last), ERROR_SUCCESS);
  EXPECT_EQ(last, 0);  // an empty log, which reading does not create
  EXPECT_FALSE(std::filesystem::exists(file));
  auto append = [&](const char* source) {
    TEventLogEntry e;
    e.Source = source;
    int64_t rec = 0;
    EXPECT_EQ(store->Append(e, &rec), ERROR_SUCCESS);
    return rec;
  };
  append("A");
  EXPECT_TRUE(std::filesystem::exists(file));
  int64_t b = append("B");
  int64_t a = append("A");
  ASSERT_EQ(store->Read(onlyB, records, &last), ERROR_SUCCESS);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].RecordNumber, b);
  EXPECT_EQ(last, a);
  // Going on after it, a follower reads only what came since.
  onlyB.AfterRecord = last;
  // This entry does not match the filter, yet the last record number must move to it. Otherwise a
  // follower would pass over the same foreign entries again on every poll.
  int64_t newest = append("A");
  ASSERT_EQ(store->Read(onlyB, records, &last), ERROR_SUCCESS);
  // The vector still held the B entry from the read before, so this also checks that Read replaces
  // the contents and does not append to them.
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(last, newest);
}

TEST_F(EventLogTest, TwoProcessesAndSeveralThreadsAllGetIn) {
  EventLogStore();  // the parent makes the file before the children race
  auto codes = test::RunForkedAtOnce(2, [](int index) {
    // Each child reports under a source of its own, which lets the parent check the order per
    // child although the two interleave freely.
    auto source = RegisterEventSource("", "Child" + std::to_string(index));
    for (uint32_t i = 0; i < 40; ++i)
      if (source->Report(EVENTLOG_INFORMATION_TYPE, 0, i, "from a child")) return 1;
    // _exit runs no destructors, so entries still waiting in the child's queue would be lost
    // without this flush. A failed flush turns into exit code 1, as a failed report does.
    return FlushEventLog() ? 1 : 0;  // the child leaves by _exit
  });
  EXPECT_EQ(codes, (std::vector<int>{0, 0}));

  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([t] {
      TEventSource source("Thread" + std::to_string(t));
      for (uint32_t i = 0; i < 20; ++i)
        EXPECT_EQ(source.Report(EVENTLOG_ERROR_TYPE, 2, i, "t"), ERROR_SUCCESS);
    });
  for (auto& t : threads) t.join();

  auto records = ReadAll();
  ASSERT_EQ(records.size(), 2u * 40 + 3 * 20);
  std::set<int32_t> pids;
  std::set<int64_t> numbers;
  for (const auto& r : records) {
    pids.insert(r.ProcessId);
    numbers.insert(r.RecordNumber);
  }
  EXPECT_EQ(pids.size(), 3u);  // two children and this process
  // Record numbers must be unique across all writers, so numbering has to be shared by the
  // processes and not counted in each one.
  EXPECT_EQ(numbers.size(), records.size());
  for (const char* source : {"Child0", "Child1"}) {
    TEventLogFilter f;
    f.Source = source;
    auto mine = ReadAll(f);
    ASSERT_EQ(mine.size(), 40u) << source;
    for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(mine[i].EventId, i) << source;  // in report order
  }
}

TEST_F(EventLogTest, ForwardsToASyslogSocket) {
  std::string path = StateDir() + "/log";
  // The test plays the syslog daemon. A datagram socket keeps message boundaries, so one recv
  // returns exactly one report, and the kernel holds it until the test gets round to reading.
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // If nothing was forwarded, recv gives up after five seconds and the test fails instead of
  // hanging.
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  SetEventForwarder(std::make_shared<TSyslogForwarder>(path));
  EXPECT_EQ(TEventSource("Zenta Svc").Report(EVENTLOG_ERROR_TYPE, 1, 39, "Log cannot be opened"),
            ERROR_SUCCESS);
  SetEventForwarder(std::make_shared<TSyslogForwarder>(StateDir() + "/no-such-socket"));
  EXPECT_EQ(TEventSource("Svc").Report(EVENTLOG_WARNING_TYPE, 0, 1, "lost copy"), ERROR_SUCCESS);
  // Later tests in this process would otherwise go on forwarding to a socket that is gone.
  SetEventForwarder(nullptr);

  char buf[512];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  ::close(fd);
  ASSERT_GT(n, 0);
  std::string msg(buf, static_cast<size_t>(n));
  // The number is facility times 8 plus priority: 1 * 8 + 3 = 11.
  EXPECT_EQ(msg.substr(0, 4), "<11>");  // user facility, error priority
  // The space in the source name becomes an underscore in the tag. Only the start and the end of
  // the message are compared; what stands between them is left open.
  std::string tail =
      "Zenta_Svc[" + std::to_string(::getpid()) + "]: (event 39, category 1) Log cannot be opened";
  // The min keeps the subtraction from wrapping around when the message is shorter than the
  // expected tail, so the comparison fails normally instead of substr throwing.
  EXPECT_EQ(msg.substr(msg.size() - std::min(msg.size(), tail.size())), tail);
  EXPECT_EQ(ReadAll().size(), 2u);  // a failed copy does not fail the report
  EXPECT_EQ(EventSyslogPriority(EVENTLOG_WARNING_TYPE), 4);
  EXPECT_EQ(EventSyslogPriority(EVENTLOG_INFORMATION_TYPE), 6);
}

// The journal's native datagram: "NAME=value\n", or for a value with a line
// break "NAME\n", its length as 64-bit little-endian, the value and "\n".
std::map<std::string, std::string> JournalFields(const std::string& d) {
  std::map<std::string, std::string> fields;
  for (size_t at = 0; at < d.size();) {
    size_t nl = d.find('\n', at);
    if (nl == std::string::npos) break;
    std::string line = d.substr(at, nl - at);
    // The form is told by whether "=" occurs before the first line break, since in the
    // length-prefixed form that line holds the name alone.
    size_t eq = line.find('=');
    if (eq != std::string::npos) {
      fields[line.substr(0, eq)] = line.substr(eq + 1);
      at = nl + 1;
    } else {
      uint64_t size = 0;
      // Nine is the line break plus the eight length bytes. For "MESSAGE\n" nl is 7, the length
      // lies at 8 to 15 and the value starts at 16; with 17 bytes of value the next field starts
      // at 16 + 17 + 1 = 34.
      if (nl + 9 > d.size()) break;
      // The length may be unaligned, so it is copied and not read through a cast pointer. It is
      // taken in host byte order, which presumes a little-endian machine.
      std::memcpy(&size, d.data() + nl + 1, 8);
      fields[line] = d.substr(nl + 9, static_cast<size_t>(size));
      at = nl + 9 + static_cast<size_t>(size) + 1;
    }
  }
  return fields;
}

TEST_F(EventLogTest, ForwardsToTheJournalWithFieldsThatJournalctlMatches) {
  if (!TJournalForwarder::Available()) GTEST_SKIP() << "built without libsystemd";
  // The journal's socket has a fixed path: a child in a mount namespace of
  // its own puts one there, so no journald and no other process is touched.
  const std::string received = StateDir() + "/datagram";
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must leave by _exit on every path, or it would carry on through the rest of the test
  // run as a second copy. Its exit code tells the parent what happened: 77 for no namespace, 1 for
  // no socket, 2 for no datagram.
  if (child == 0) {
    // Making the mounts private comes before mounting over /run, because with shared propagation
    // the new tmpfs could show up in the parent's namespace too.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
      ::_exit(77);
    ::mkdir("/run/systemd", 0755);
    ::mkdir("/run/systemd/journal", 0755);
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "/run/systemd/journal/socket");
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(1);
    TEventLogEntry e;
    e.Source = "Zenta Svc";
    e.EventType = EVENTLOG_WARNING_TYPE;
    e.Category = 2;
    e.EventId = 34;
    e.Message = "line one\r\nline two";
    TSystemLogForwarder().Forward(e);
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) ::_exit(2);
    // The stream is a temporary, closed and flushed at the end of this statement. A named stream
    // would still hold its data when _exit ends the process, and the parent would find an empty
    // file.
    std::ofstream(received, std::ios::binary).write(buf, n);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here (needs CAP_SYS_ADMIN)";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(received, std::ios::binary);
  auto fields = JournalFields(std::string(std::istreambuf_iterator<char>(in), {}));
  // CRLF in the message arrives as a plain line break, so MESSAGE takes the length-prefixed form
  // and exercises both branches of JournalFields. The source keeps its space here, unlike in the
  // syslog tag.
  const std::pair<const char*, const char*> want[] = {
      {"MESSAGE", "line one\nline two"},
      {"PRIORITY", "4"},
      {"SYSLOG_IDENTIFIER", program_invocation_short_name},
      {"ZENTA_SOURCE", "Zenta Svc"},
      {"ZENTA_EVENT_ID", "34"},
      {"ZENTA_CATEGORY", "2"},
      {"ZENTA_EVENT_TYPE", "Warning"},
  };
  for (const auto& [name, value] : want) EXPECT_EQ(fields[name], value) << name;
}

TEST_F(EventLogTest, AnUnusableFileFailsTheReportWithAnError) {
  // A regular file used as a directory makes opening fail for root as well, which missing
  // permissions would not do.
  std::string blocker = StateDir() + "/not-a-dir";
  std::ofstream(blocker) << "x";
  TSqliteEventLogStore store(blocker + "/eventlog.db");
  TEventLogEntry e;
  e.Source = "S";
  EXPECT_NE(store.Append(e), ERROR_SUCCESS);
  std::vector<TEventLogRecord> records;
  // An unusable path is an error for reading too, whereas a file that merely does not exist yet
  // reads as an empty log.
  EXPECT_NE(store.Read({}, records), ERROR_SUCCESS);
}

TEventLogEntry EntryAt(TEventTime time, uint32_t id, std::string message = "m") {
  TEventLogEntry e;
  e.Source = "Svc";
  e.EventId = id;
  e.TimeWritten = time;
  e.Message = std::move(message);
  return e;
}

TEST_F(EventLogTest, RetentionAgeComesFromTheRegistryWithNinetyDaysByDefault) {
  const auto now = std::chrono::system_clock::now();
  const auto days = [&](int n) { return now - std::chrono::hours(24 * n); };
  struct Case {
    const char* what;
    int retentionDays;  // -1: no setting
    std::vector<TEventTime> times;
    std::vector<uint32_t> kept;  // by index + 1
  };
  // The times lie on either side of each limit and not on it, so the milliseconds that pass during
  // the test cannot change the outcome.
  const Case cases[] = {
      {"default", -1, {days(100), days(91), days(89), days(30), now}, {3, 4, 5}},
      {"one day", 1, {days(3), days(2), now - 1h, now}, {3, 4}},
      {"no limit", 0, {days(3650), days(91), now}, {1, 2, 3}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh directory, so neither settings nor entries carry over. The variable
    // has to be set before either store is asked for.
    std::string dir = StateDir() + "/case" + std::to_string(++n);
    ::setenv("ZENTA_STATE_DIR", dir.c_str(), 1);
    // No setting at all and an explicit 0 are different cases: the first means ninety days, the
    // second no age limit.
    if (c.retentionDays >= 0) {
      auto registry = RegistryStore();
      TRegKey key;
      ASSERT_EQ(registry->CreateKey(TRegKey::Predefined(HKEY_LOCAL_MACHINE), EventLogSettingsKey,
                                    KEY_ALL_ACCESS, key),
                0u);
      ASSERT_EQ(registry->SetValue(key, "RetentionDays",
                                   TRegValue::DWord(static_cast<uint32_t>(c.retentionDays))),
                0u);
    }
    auto store = EventLogStore();
    uint32_t id = 0;
    for (auto t : c.times) ASSERT_EQ(store->Append(EntryAt(t, ++id)), ERROR_SUCCESS);
    // The first append pruned before the others came; prune once more.
    ASSERT_EQ(std::dynamic_pointer_cast<TSqliteEventLogStore>(store)->Prune(), ERROR_SUCCESS);
    EXPECT_EQ(Ids(ReadAll()), c.kept);
  }
}

TEST_F(EventLogTest, RetentionKeepsTheFileNearItsSizeLimitAndTheNewestEntries) {
  const std::string path = StateDir() + "/small.db";
  constexpr uint64_t Limit = 256 * 1024;
  const std::string message(500, 'x');
  constexpr uint32_t Count = 3000;  // about 1.5 MB of messages
  {
    TSqliteEventLogStore store(path, false, {Limit, std::chrono::seconds(0)});
    // All entries share one time, so which is oldest follows from the order of appending alone.
    // The age limit of zero seconds is switched off.
    const auto now = std::chrono::system_clock::now();
    for (uint32_t id = 1; id <= Count; ++id)
      ASSERT_EQ(store.Append(EntryAt(now, id, message)), ERROR_SUCCESS);
    std::vector<TEventLogRecord> records;
    ASSERT_EQ(store.Read({}, records), ERROR_SUCCESS);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().EventId, Count);
    // Oldest first and without gaps: only the oldest went.
    EXPECT_EQ(records.back().EventId - records.front().EventId + 1, records.size());
    // With 500-byte messages at most 524 of the 3000 records fit. The lower bound below reckons
    // 600 bytes a record and so asks for at least 219.
    EXPECT_LE(records.size() * message.size(), Limit);
    // Not pruned far below the limit either (it keeps at least half).
    EXPECT_GE(records.size() * (message.size() + 100), Limit / 2) << records.size();
  }
  // Measured after the store is destroyed, so that pruning and writing still pending at that point
  // are included.
  EXPECT_LE(std::filesystem::file_size(path), Limit + Limit / 2);

  // A limit below one entry still keeps the newest.
  TSqliteEventLogStore tiny(StateDir() + "/tiny.db", false, {1, std::chrono::seconds(0)});
  for (uint32_t id = 1; id <= 3; ++id)
    ASSERT_EQ(tiny.Append(EntryAt(std::chrono::system_clock::now(), id, message)), ERROR_SUCCESS);
  ASSERT_EQ(tiny.Prune(), ERROR_SUCCESS);
  std::vector<TEventLogRecord> records;
  ASSERT_EQ(tiny.Read({}, records), ERROR_SUCCESS);
  EXPECT_EQ(Ids(records), std::vector<uint32_t>{3});
}

TEventLogEntry From(const std::string& source, uint32_t id, std::string message) {
  TEventLogEntry e = EntryAt(std::chrono::system_clock::now(), id, std::move(message));
  e.Source = source;
  return e;
}

std::vector<TEventLogRecord> ReadSource(TSqliteEventLogStore& store, const std::string& source) {
  TEventLogFilter f;
  f.Source = source;
  std::vector<TEventLogRecord> records;
  EXPECT_EQ(store.Read(f, records), ERROR_SUCCESS);
  return records;
}

TEST_F(EventLogTest, AFloodingSourceLosesItsOwnEntriesNotAnothersNewest) {
  TEventLogRetention limits;
  limits.MaxBytes = 512 * 1024;
  limits.MaxAge = std::chrono::seconds(0);
  limits.SourceMinBytes = 64 * 1024;
  TSqliteEventLogStore store(StateDir() + "/fair.db", false, limits);
  const std::string message(500, 'm');
  // Quiet's 40 messages come to 20,000 bytes, below the 65,536 set as SourceMinBytes, so all must
  // stay. Medium is over that with 200,000 bytes, but its newest 100 take only 50,000. Flood is
  // promised just its newest entry.
  struct Writer {
    const char* Source;
    uint32_t Count;
    uint32_t KeptAtLeast;  // newest entries that must stay
  } writers[] = {{"Quiet", 40, 40}, {"Medium", 400, 100}, {"Flood", 6000, 1}};
  // The sources take turns, so Quiet stops after round 40 and Medium after round 400. Flood then
  // adds 5600 more messages, about 2.8 MB, and pruning purely by age would remove both of the
  // others.
  for (uint32_t id = 1; id <= 6000; ++id)
    for (const Writer& w : writers)
      if (id <= w.Count) {
        ASSERT_EQ(store.Append(From(w.Source, id, message)), ERROR_SUCCESS);
      }
  ASSERT_EQ(store.Prune(), ERROR_SUCCESS);
  size_t total = 0;
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.Source);
    auto records = ReadSource(store, w.Source);
    ASSERT_GE(records.size(), w.KeptAtLeast);
    // The newest stay, without gaps.
    EXPECT_EQ(records.back().EventId, w.Count);
    EXPECT_EQ(records.back().EventId - records.front().EventId + 1, records.size());
    total += records.size();
  }
  EXPECT_LE(total * message.size(), limits.MaxBytes);
  EXPECT_LE(std::filesystem::file_size(StateDir() + "/fair.db"), limits.MaxBytes * 2);
}

TEST_F(EventLogTest, ASourceOverItsRateIsCutAndOneEntryCountsWhatWasDropped) {
  TEventLogRetention limits;
  limits.RateBurst = 50;
  limits.RateInterval = std::chrono::seconds(1);
  for (bool stopEarly : {false, true}) {
    SCOPED_TRACE(stopEarly ? "note written at a clean stop"
                           : "note written when the interval ends");
    const std::string path = StateDir() + (stopEarly ? "/rate-stop.db" : "/rate.db");
    auto store = std::make_unique<TSqliteEventLogStore>(path, false, limits);
    // Append succeeds for dropped entries as well, so a noisy caller sees no error. Calm stays
    // under the burst of 50 and loses nothing, which shows that the count is kept per source. The
    // exact figure of 950 presumes that the loop ends within one interval.
    for (uint32_t id = 1; id <= 1000; ++id) {
      ASSERT_EQ(store->Append(From("Noisy", id, "n")), ERROR_SUCCESS);
      if (id <= 20) {
        ASSERT_EQ(store->Append(From("Calm", id, "c")), ERROR_SUCCESS);
      }
    }
    if (stopEarly) {
      // The old store is destroyed first, because plain assignment would build the new one on the
      // same file while the old one was still open and its note unwritten.
      store.reset();
      store = std::make_unique<TSqliteEventLogStore>(path, false, limits);
    } else {
      // Waits for the note (the interval is 1 s), bounded.
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (ReadSource(*store, "Noisy").size() < 51 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    }
    auto noisy = ReadSource(*store, "Noisy");
    ASSERT_EQ(noisy.size(), 51u);
    // The first fifty are kept and the later ones dropped. The note follows them under the same
    // source, which makes 51.
    EXPECT_EQ(noisy[49].EventId, 50u);
    EXPECT_EQ(noisy.back().Message, "950 entries of source Noisy suppressed");
    EXPECT_EQ(noisy.back().EventType, EVENTLOG_WARNING_TYPE);
    EXPECT_EQ(ReadSource(*store, "Calm").size(), 20u);
  }
}

TEST_F(EventLogTest, ALongMessageIsCutAtACharacterWithAMarker) {
  TEventLogRetention limits;
  limits.MaxEntryBytes = 1000;
  TSqliteEventLogStore store(StateDir() + "/cap.db", false, limits);
  std::string turkish;
  while (turkish.size() < 5000) turkish += "\xC4\xB1";  // dotless i, two bytes
  // The limit includes the three-byte marker, which leaves 997 bytes of text. 1001 letters become
  // 997 + 3 = 1000, while two-byte characters fill only 996 and give 999. Exactly 1000 bytes is
  // not cut.
  const std::pair<std::string, size_t> cases[] = {
      {std::string(1000, 'a'), 1000}, {std::string(1001, 'a'), 1000}, {turkish, 999}};
  uint32_t id = 0;
  for (const auto& [message, size] : cases) ASSERT_EQ(store.Append(From("S", ++id, message)), 0u);
  auto records = ReadSource(store, "S");
  ASSERT_EQ(records.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].Message.size(), cases[i].second);
    if (cases[i].first.size() > 1000) {
      EXPECT_TRUE(records[i].Message.ends_with("\xE2\x80\xA6"));
      EXPECT_EQ(records[i].Message.substr(0, records[i].Message.size() - 3),
                cases[i].first.substr(0, records[i].Message.size() - 3));
    }
  }
}

TEST_F(EventLogTest, ACleanStopCommitsEveryQueuedEntryInOrder) {
  const std::string path = StateDir() + "/stop.db";
  constexpr uint32_t PerThread = 5000;
  {
    // Zero turns off both the size and the age limit, so any missing entry was lost on the way to
    // the file and not pruned.
    TSqliteEventLogStore store(path, false, {0, std::chrono::seconds(0)});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&store, t] {
        for (uint32_t i = 1; i <= PerThread; ++i)
          ASSERT_EQ(store.Append(From("T" + std::to_string(t), i, "q")), ERROR_SUCCESS);
      });
    for (auto& t : threads) t.join();
  }  // destroyed with entries still queued
  // A second store reads the file, so only entries that really reached it are counted. Order is
  // checked within each thread's source, since the order between threads is not fixed.
  TSqliteEventLogStore again(path, true);
  for (int t = 0; t < 4; ++t) {
    auto records = ReadSource(again, "T" + std::to_string(t));
    ASSERT_EQ(records.size(), PerThread);
    for (uint32_t i = 0; i < PerThread; ++i) ASSERT_EQ(records[i].EventId, i + 1);
  }
}

}  // namespace
