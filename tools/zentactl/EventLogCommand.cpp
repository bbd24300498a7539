// zentactl eventlog: lists or follows the Application event log, filtered by
// source, type and time.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <iostream>
#include <thread>

#include "platform/core/DateTime.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Win32Error.h"
#include "platform/store/EventLogStore.h"
#include "platform/store/AccessDenial.h"
#include "platform/store/SqliteDb.h"
#include "tools/zentactl/Command.h"

namespace zentactl {

using namespace zenta;

namespace {

const char* const Help = R"(Usage:
  zentactl eventlog [list | follow] [--source NAME] [--type TYPE[,TYPE...]]
                    [--since TIME] [--until TIME] [--limit N]

list      prints the matching entries, oldest first (the default)
follow    prints the newest matching entries (10 unless --limit says otherwise), then
          new ones as they arrive, until interrupted (SIGINT or SIGTERM)
--source  entries of that event source only (letter case ignored)
--type    error, warning, information (or info), success, "audit success", "audit failure"
--since   entries written at or after TIME; --until at or before TIME
--limit   only the newest N matching entries
TIME      local time as "2024-10-01", "2024-10-01 12:00", "2024-10-01T12:00:00", or
          relative to now as "-30s", "-10m", "-2h", "-1d"; "now"

One line per entry: time, type, source, event id, category and the message;
further lines of a message follow indented by four spaces.
Exit status: 0 done; 64 bad arguments; 69 event log unreachable; 77 access denied.
)";

constexpr auto PollInterval = std::chrono::milliseconds(250);

// A signal handler may safely write only a lock-free atomic or a volatile sig_atomic_t, so the
// handler just sets this flag and the loops in Follow poll it.
volatile std::sig_atomic_t StopRequested = 0;
extern "C" void OnStopSignal(int) { StopRequested = 1; }

// Takes exactly the given count of digits off the front of s: "2024-10" with 4 gives 2024 and
// leaves "-10". On failure s stays as it was, but out may already be overwritten.
bool ReadNumber(std::string_view& s, size_t digits, int& out) {
  if (s.size() < digits) return false;
  out = 0;
  for (size_t i = 0; i < digits; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  s.remove_prefix(digits);
  return true;
}

// Removes c only when it comes next. A failed call leaves s untouched, which lets ParseTime use it
// both for required separators and to test for optional parts.
bool Expect(std::string_view& s, char c) {
  if (s.empty() || s[0] != c) return false;
  s.remove_prefix(1);
  return true;
}

// The time seconds (+ ms) after the epoch, clamped to what a TEventTime holds:
// a time far in the past or future still compares as one, without overflow.
TEventTime ClampedTime(int64_t seconds, int milliseconds = 0) {
  using namespace std::chrono;
  // The whole seconds that a TEventTime can hold, less one, so that adding up to 999 ms to the
  // largest accepted value still cannot overflow.
  constexpr int64_t Limit =
      duration_cast<std::chrono::seconds>(TEventTime::duration::max()).count() - 1;
  if (seconds >= Limit) return TEventTime::max();
  if (seconds <= -Limit) return TEventTime::min();
  return TEventTime(duration_cast<TEventTime::duration>(std::chrono::seconds(seconds) +
                                                        std::chrono::milliseconds(milliseconds)));
}

// Accepts "now", an offset back from now, or a local calendar time, and must use up the whole
// text. The caller passes now in, so that --since and --until of one command line count from the
// same instant.
bool ParseTime(std::string_view text, TEventTime now, TEventTime& out) {
  if (text == "now") {
    out = now;
    return true;
  }
  // The shortest offset has three characters, as in "-2h": the digits end at index 2, the unit is
  // 'h', and 2 * 3600 = 7200 seconds are taken off now.
  if (text.size() >= 3 && text[0] == '-') {
    uint64_t n = 0;
    size_t i = 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      n = n * 10 + static_cast<uint64_t>(text[i] - '0');
      // Stops long digit strings before n can overflow; 100000000 itself passes, and even in days
      // it makes only 8.64e12 seconds, well within int64_t.
      if (n > 100000000) return false;
    }
    // There must be at least one digit and exactly one character after the digits, so "-10" and
    // "-1dd" both fail.
    if (i == 1 || i + 1 != text.size()) return false;
    static const std::pair<char, int64_t> Units[] = {
        {'s', 1}, {'m', 60}, {'h', 3600}, {'d', 86400}};
    int64_t nowSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    for (auto [unit, seconds] : Units)
      if (text[i] == unit) {
        out = ClampedTime(nowSeconds - static_cast<int64_t>(n) * seconds);
        return true;
      }
    return false;
  }
  TCalendarValue v;
  std::string_view s = text;
  if (!ReadNumber(s, 4, v.Year) || !Expect(s, '-') || !ReadNumber(s, 2, v.Month) ||
      !Expect(s, '-') || !ReadNumber(s, 2, v.Day))
    return false;
  // A date alone means midnight at its start, so "--until 2024-10-01" leaves out the rest of that
  // day.
  v.Hour = v.Minute = v.Second = v.MilliSecond = 0;
  if (!s.empty()) {
    if (s[0] != ' ' && s[0] != 'T') return false;
    s.remove_prefix(1);
    if (!ReadNumber(s, 2, v.Hour) || !Expect(s, ':') || !ReadNumber(s, 2, v.Minute)) return false;
    // Seconds may be left out, but a colon after the minutes must be followed by two digits.
    // Likewise a fraction needs exactly three, so "12:00:00.5" is refused.
    if (Expect(s, ':') && !ReadNumber(s, 2, v.Second)) return false;
    if (Expect(s, '.') && !ReadNumber(s, 3, v.MilliSecond)) return false;
    if (!s.empty()) return false;
  }
  TDateTime date, time;
  // Called only for the range check; the encoded values are not used. Without it mktime would
  // quietly normalize a month 13 into January of the next year.
  if (!TryEncodeDate(v.Year, v.Month, v.Day, date) ||
      !TryEncodeTime(v.Hour, v.Minute, v.Second, v.MilliSecond, time))
    return false;
  std::tm tm{};
  tm.tm_year = v.Year - 1900;
  tm.tm_mon = v.Month - 1;
  tm.tm_mday = v.Day;
  tm.tm_hour = v.Hour;
  tm.tm_min = v.Minute;
  tm.tm_sec = v.Second;
  // A negative value makes mktime work out for itself whether daylight saving time applies on that
  // date.
  tm.tm_isdst = -1;
  out = ClampedTime(std::mktime(&tm), v.MilliSecond);
  return true;
}

// Local time without the fraction, in a form that ParseTime reads back.
std::string TimeText(TEventTime t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

void PrintRecord(const TEventLogRecord& r) {
  std::string type(EventTypeName(r.EventType));
  // Pads to the width of "information" to align the columns. The max matters because resize would
  // cut a longer name such as "audit success".
  type.resize(std::max<size_t>(type.size(), 11), ' ');
  std::cout << TimeText(r.TimeWritten) << "  " << type << "  " << ShowControls(r.Source)
            << "  event " << r.EventId << "  category " << r.Category << "  ";
  std::string_view msg = r.Message;
  bool first = true;
  // The message is split before ShowControls sees it, as that would escape the line breaks too.
  // The body runs at least once, so an empty message still ends its output line, and a "\r\n"
  // break loses its '\r'.
  while (true) {
    size_t end = msg.find('\n');
    std::string_view line = msg.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::cout << (first ? "" : "    ") << ShowControls(line) << "\n";
    first = false;
    if (end == std::string_view::npos) break;
    msg.remove_prefix(end + 1);
  }
}

// LimitGiven tells an explicit --limit, even one of 0, from none at all; Follow sets its default
// of 10 only in the second case.
struct TOptions {
  bool Follow = false;
  TEventLogFilter Filter;
  bool LimitGiven = false;
};

bool ParseOptions(const TArgs& args, TOptions& o, std::string& error) {
  auto now = std::chrono::system_clock::now();
  size_t i = 0;
  // The mode word counts only as the first argument; anywhere later it is reported as unexpected.
  if (i < args.size() && (args[i] == "list" || args[i] == "follow"))
    o.Follow = args[i++] == "follow";
  for (; i < args.size(); ++i) {
    std::string name = args[i], value;
    size_t eq = name.find('=');
    // Splits at the first '=', so the value may itself contain more of them.
    if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    } else if (name.rfind("--", 0) == 0 && i + 1 < args.size()) {
      // The next argument is taken whatever it looks like, because an offset such as "-2h" starts
      // with a dash as well.
      value = args[++i];
    } else {
      error = name.rfind("--", 0) == 0 ? "option " + name + " needs a value"
                                       : "unexpected argument \"" + name + "\"";
      return false;
    }
    if (name == "--source") {
      o.Filter.Source = value;
    } else if (name == "--type") {
      for (const auto& t : SplitString(value, ',')) {
        uint16_t type;
        if (!EventTypeFromName(Trim(t), type)) {
          error = "unknown event type \"" + t + "\"";
          return false;
        }
        // Types add up over the list and over repeated --type options, while for the other options
        // the last one wins.
        o.Filter.Types.push_back(type);
      }
    } else if (name == "--since" || name == "--until") {
      TEventTime t;
      if (!ParseTime(value, now, t)) {
        error = "invalid time \"" + value + "\"";
        return false;
      }
      (name == "--since" ? o.Filter.Since : o.Filter.Until) = t;
    } else if (name == "--limit") {
      int32_t n;
      if (!TryStrToInt(value, n) || n < 0) {
        error = "invalid limit \"" + value + "\"";
        return false;
      }
      o.Filter.Limit = static_cast<size_t>(n);
      o.LimitGiven = true;
    } else {
      error = "unknown option \"" + name + "\"";
      return false;
    }
  }
  return true;
}

int ReportStoreError(uint32_t rc) {
  // A damaged file is reported with the file name and reason kept from the SQLite failure, which
  // the bare error code does not carry.
  if (rc == win32::ERROR_EVENTLOG_FILE_CORRUPT) {
    const auto& failure = LastSqliteFailure();
    std::cerr << "zentactl eventlog: The event log file \"" << failure.File << "\" is damaged ("
              << failure.Text << ").\n";
    return ExitCodeForError(rc);
  }
  std::cerr << "zentactl eventlog: "
            << (rc == win32::ERROR_ACCESS_DENIED ? ShowControls(AccessDeniedText())
                                                 : SysErrorMessage(rc))
            << "\n";
  return ExitCodeForError(rc);
}

// Prints the newest matching entries, then polls for later ones until a signal sets StopRequested.
// A failed read ends the loop with its error code; a signal ends it with Ok.
int Follow(TOptions& o) {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  if (!o.LimitGiven) o.Filter.Limit = 10;
  while (!StopRequested) {
    std::vector<TEventLogRecord> records;
    int64_t last = 0;
    if (uint32_t rc = EventLogStore()->Read(o.Filter, records, &last)) return ReportStoreError(rc);
    for (const auto& r : records) PrintRecord(r);
    // Past every record seen, matching or not, so that a poll reads only new ones.
    o.Filter.AfterRecord = std::max(o.Filter.AfterRecord, last);
    // The limit is for the first read only. If it stayed, a burst of 15 entries between two polls
    // would show just 10, and AfterRecord would already have passed the other 5.
    o.Filter.Limit = 0;
    // Output to a pipe or file is buffered, so without the flush a reader would see new entries
    // late.
    std::cout << std::flush;
    // Waits in five slices of 50 ms, so a stop request is noticed after about one slice instead of
    // the whole interval.
    for (auto waited = std::chrono::milliseconds(0); waited < PollInterval && !StopRequested;
         waited += std::chrono::milliseconds(50))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return exitcode::Ok;
}

}  // namespace

int RunEventLogCommand(const TArgs& args) {
  // Looks through all arguments before any parsing, so help is printed even when the rest of the
  // command line is wrong.
  for (const auto& arg : args)
    if (arg == "--help" || arg == "-h") {
      std::cout << Help;
      return exitcode::Ok;
    }
  TOptions o;
  std::string error;
  if (!ParseOptions(args, o, error)) return UsageError("eventlog", error);
  if (o.Follow) return Follow(o);
  std::vector<TEventLogRecord> records;
  if (uint32_t rc = EventLogStore()->Read(o.Filter, records)) return ReportStoreError(rc);
  for (const auto& r : records) PrintRecord(r);
  return exitcode::Ok;
}

}  // namespace zentactl
