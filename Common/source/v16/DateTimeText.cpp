/*
 * Turns date-time values into text and text back into values, counting days from 1899-12-30 with
 * the time as a fraction of a day. The writer builds a pattern from its flags, lets FormatDateTime
 * fill it in and appends the zone offset itself. The reader first tries a date, which also tells
 * where the time would begin, then a time from there, then an offset after the time. Inside the
 * reader times are whole milliseconds, so a zone shift is exact integer arithmetic until the final
 * division.
 */
#include "Common/source/v16/DateTimeText.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/core/Exceptions.h"
#include "platform/core/LocaleFormat.h"
#include "platform/core/SysUtils.h"

namespace zenta {

namespace {

// Both bounds are compared with the truncated value, so -693593.75, which is 18:00 on the first
// day, still passes.
constexpr double MinDate = -693593.0;  // 0001-01-01
constexpr double MaxDate = 2958465.0;  // 9999-12-31
constexpr int64_t MSecsPerDayInt = 86400000;

// The cast keeps bytes from 128 up, such as UTF-8 parts, from turning negative and counting as
// blanks. Control characters do count.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// ISO 8601 offset of local time from UTC, in minutes, at the value's date.
int LocalOffsetMinutes(TDateTime value) {
  // A value without a date has no day of its own to look up, so the offset of the present moment
  // stands in.
  std::time_t t = DateOf(value) != 0 ? std::chrono::system_clock::to_time_t(ToTimePoint(value))
                                     : std::time(nullptr);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return static_cast<int>(tm.tm_gmtoff / 60);
}

// The sign is taken before abs because the hours alone can lose it: -30 minutes gives "-00:30",
// and -210 gives "-03:30".
std::string ZoneText(TDateTime value, bool extended) {
  int offset = LocalOffsetMinutes(value);
  std::string text(1, offset < 0 ? '-' : '+');
  offset = std::abs(offset);
  char buf[8];
  std::snprintf(buf, sizeof buf, extended ? "%02d:%02d" : "%02d%02d", offset / 60 % 100,
                offset % 60);
  return text + buf;
}

bool ToInt(std::string_view s, int& out) {
  int32_t v;
  if (!TryStrToInt(s, v)) return false;
  out = v;
  return true;
}

// Reads a time from `start` on: leading blanks and a "T" are skipped; with
// cutAtZone the time ends before the next "+" or "-", whose position goes to
// zonePos. msOut gets the time of day in milliseconds.
bool ReadTime(std::string_view text, size_t start, bool cutAtZone, int64_t& msOut,
              size_t& zonePos) {
  const size_t n = text.size();
  // ReadDate reports 8 for a basic date even when the text is shorter, so the start is clamped to
  // keep the indexing and substr in range.
  size_t i = std::min(start, n);
  while (i < n && IsBlank(text[i])) ++i;
  if (i < n && text[i] == 'T') {
    ++i;
    while (i < n && IsBlank(text[i])) ++i;
  }
  size_t end = n;
  zonePos = std::string_view::npos;
  if (cutAtZone) {
    size_t sign = text.find_first_of("+-", i);
    if (sign != std::string_view::npos) end = zonePos = sign;
  }
  std::string_view t = text.substr(i, end - i);
  int h = 0, m = 0, s = 0, ms = 0;
  size_t colon = t.find(':');
  if (colon != std::string_view::npos) {
    if (!ToInt(t.substr(0, colon), h)) return false;
    size_t colon2 = t.find(':', colon + 1);
    if (colon2 == std::string_view::npos) {
      if (!ToInt(t.substr(colon + 1), m)) return false;
    } else {
      if (!ToInt(t.substr(colon + 1, colon2 - colon - 1), m)) return false;
      std::string_view rest = t.substr(colon2 + 1);
      // The writer's general form puts ":" before the milliseconds and its extended form ".", so
      // both are tried: "09:123" splits into 9 and 123.
      size_t sep = rest.find(':');
      if (sep == std::string_view::npos) sep = rest.find('.');
      if (sep == std::string_view::npos) {
        if (!ToInt(rest, s)) return false;
      } else if (!ToInt(rest.substr(0, sep), s) || !ToInt(rest.substr(sep + 1), ms)) {
        return false;
      }
    }
  } else {
    // The basic form has fixed widths: hh, then nn, ss and zzz while the
    // time goes on; a part that is cut short does not count as a number.
    auto part = [&](size_t pos, size_t width, int& out) {
      // The length test must come first: it makes a short part fail instead of being read as a
      // shorter number.
      return pos + width <= t.size() && ToInt(t.substr(pos, width), out);
    };
    if (!part(0, 2, h)) return false;
    if (t.size() > 2 && !part(2, 2, m)) return false;
    if (t.size() > 4 && !part(4, 2, s)) return false;
    if (t.size() > 6 && !part(6, 3, ms)) return false;
  }
  if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59 || ms < 0 || ms > 999) return false;
  // For "140509123" the parts are 14, 5, 9 and 123, which gives 50709123.
  msOut = ((h * 60LL + m) * 60 + s) * 1000 + ms;
  return true;
}

// Step 1 of the reader; timeStart is where the time would begin.
bool ReadDate(std::string_view text, TDateTime& date, size_t& timeStart) {
  const size_t n = text.size();
  const size_t dash = text.find('-');
  const size_t colon = text.find(':');
  std::string_view year, month = "1", day = "1";
  // A dash behind the first colon is a zone sign, as in "14:30-03:00". Such text goes through the
  // basic branch, where "14:3" fails as a year and the caller falls back to a time alone.
  if (dash == std::string_view::npos || (colon != std::string_view::npos && dash > colon)) {
    size_t blank = text.find(' ');
    std::string_view part = text.substr(0, blank < 9 ? blank : n);
    year = part.substr(0, 4);
    // Parts that are absent keep their default "1", so "202410" is 1 October 2024.
    if (part.size() >= 5) month = part.substr(4, 2);
    if (part.size() >= 7) day = part.substr(6, 2);
    timeStart = 8;
  } else {
    const size_t dash2 = text.find('-', dash + 1);
    if (dash2 == std::string_view::npos) return false;
    year = text.substr(0, dash);
    month = text.substr(dash + 1, dash2 - dash - 1);
    day = text.substr(dash2 + 1, 2);
    // Steps over the dash and two day digits: in "2024-10-01T14:30" the second dash is at 7, so
    // the time starts at 10, on the "T".
    timeStart = std::min(dash2 + 3, n);
  }
  int y, m, d;
  return ToInt(year, y) && ToInt(month, m) && ToInt(day, d) && TryEncodeDate(y, m, d, date);
}

// A date (whole days, possibly before 1899-12-30) and a time of day in
// milliseconds, which may lie outside one day after a zone shift.
TDateTime Combine(double date, int64_t timeMs) {
  int64_t days = static_cast<int64_t>(date);
  // Rounds down also for negative times, so that rest stays within 0 to 86399999. With 00:30
  // shifted back one hour, timeMs is -1800000, dayShift is -1 and rest is 84600000, which is 23:30
  // on the day before.
  int64_t dayShift =
      timeMs >= 0 ? timeMs / MSecsPerDayInt : -((-timeMs + MSecsPerDayInt - 1) / MSecsPerDayInt);
  int64_t rest = timeMs - dayShift * MSecsPerDayInt;
  days += dayShift;
  // Day -1 at 06:00 becomes -1.25, not -0.75.
  double time = static_cast<double>(rest) / MSecsPerDay;
  // Before 1899-12-30 the fraction still counts forward from midnight.
  return days >= 0 ? static_cast<double>(days) + time : static_cast<double>(days) - time;
}

}  // namespace

std::string DateTimeToISOText(TDateTime value, uint8_t flags) {
  // The isfinite test is needed on its own: NaN compares false with both bounds and would pass
  // them.
  if (!std::isfinite(value) || std::trunc(value) < MinDate || std::trunc(value) > MaxDate)
    throw EConvertError("Invalid argument to date encode");
  if (flags == 0) {
    // The value 0 has neither part and is written as a time, midnight.
    const bool hasDate = DateOf(value) != 0, hasTime = TimeOf(value) != 0;
    if (hasDate && hasTime) return FormatDateTime("yyyy-mm-dd hh:nn:ss:zzz", value);
    return FormatDateTime(hasDate ? "yyyy-mm-dd" : "hh:nn:ss:zzz", value);
  }
  // Flags 1, 2, 32 and 64 together (99) build the pattern "yyyy-mm-dd'T'hh:nn"; the quotes keep
  // the T as literal text.
  const bool extended = (flags & dtfExtended) != 0;
  std::string pattern;
  if (flags & dtfDate) pattern += extended ? "yyyy-mm-dd" : "yyyymmdd";
  if (flags & dtfTime) {
    // The basic form joins date and time directly, as in "202410011430"; the reader splits it at
    // position 8.
    if (extended) {
      if (flags & dtfTimeDesignator)
        pattern += "'T'";
      else if (flags & dtfDate)
        pattern += ' ';
    }
    pattern += extended ? "hh:nn" : "hhnn";
    if (flags & dtfSeconds) {
      pattern += extended ? ":ss" : "ss";
      if (flags & dtfMilliSeconds) pattern += extended ? ".zzz" : "zzz";
    }
  }
  std::string text = FormatDateTime(pattern, value);
  if ((flags & dtfTime) && (flags & dtfZone)) text += ZoneText(value, extended);
  return text;
}

bool TryISOTextToDateTime(std::string_view text, TDateTime& value) {
  TDateTime date = 0;
  size_t timeStart = 0;
  const bool dateOk = ReadDate(text, date, timeStart);
  // ReadDate may have moved timeStart before it failed, and a time alone has to be read from the
  // first character.
  if (!dateOk) timeStart = 0;

  int64_t timeMs = 0;
  size_t zonePos;
  const bool timeOk = ReadTime(text, timeStart, true, timeMs, zonePos);
  if (timeOk && zonePos != std::string_view::npos) {
    int64_t offsetMs;
    size_t unused;
    if (ReadTime(text, zonePos + 1, false, offsetMs, unused)) {
      // "14:30-03:00" has 180 offset minutes, so 52200000 becomes 41400000, which is 11:30. The
      // result may leave the day; Combine or the wrap below brings it back.
      const int64_t minutes = offsetMs / 60000;
      timeMs += (text[zonePos] == '+' ? minutes : -minutes) * 60000;
    }
  }

  if (dateOk && timeOk) {
    value = Combine(date, timeMs);
  } else if (dateOk) {
    // One character may follow the date, so "2024-10-01T" still counts as a date; a longer rest
    // that is no time makes the whole text invalid.
    if (text.size() > timeStart + 1) return false;
    value = date;
  } else if (timeOk) {
    // The remainder of a negative number is negative in C++, hence the added day and the second
    // remainder: -1800000 becomes 84600000.
    timeMs = ((timeMs % MSecsPerDayInt) + MSecsPerDayInt) % MSecsPerDayInt;
    value = static_cast<double>(timeMs) / MSecsPerDay;
  } else {
    return false;
  }
  return true;
}

}  // namespace zenta
