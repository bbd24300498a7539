/*
 * Converts between day-count doubles, calendar fields and the system clock. Encoding validates the
 * fields, counts days from 0001-01-01 and shifts the count by DateDelta; decoding reverses this in
 * whole milliseconds. FromTimePoint and ToTimePoint go through calendar fields, because the C
 * library's local-time rules work on those. Now() copies gClock under gClockMutex and falls back
 * to the system clock when none is set.
 */
#include "platform/core/DateTime.h"

#include <cmath>
#include <ctime>
#include <mutex>

#include "platform/core/Exceptions.h"

namespace zenta {

namespace {
// The 1-based day number of 1899-12-30 counted from 0001-01-01.
constexpr int64_t DateDelta = 693594;

// For 1900 this gives 693595, so 1 January 1900 encodes as 693595 + 1 - 693594 = 2, the value of
// NullDate.
int64_t DaysBeforeYear(int64_t y) {
  --y;
  return y * 365 + y / 4 - y / 100 + y / 400;
}
}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month))
    return false;
  int64_t days = DaysBeforeYear(year);
  for (int m = 1; m < month; ++m) days += DaysInMonth(year, m);
  days += day;  // 1-based day number since 0001-01-01
  out = static_cast<double>(days - DateDelta);
  return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
      msec > 999)
    return false;
  out = (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + msec) / MSecsPerDay;
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime v;
  if (!TryEncodeDate(year, month, day, v)) throw EConvertError("Invalid argument to date encode");
  return v;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  TDateTime v;
  if (!TryEncodeTime(hour, minute, second, msec, v))
    throw EConvertError("Invalid argument to time encode");
  return v;
}

TDateTime EncodeDateTime(const TCalendarValue& c) {
  TDateTime d = EncodeDate(c.Year, c.Month, c.Day);
  TDateTime t = EncodeTime(c.Hour, c.Minute, c.Second, c.MilliSecond);
  // Below zero the fraction still counts as a positive time of day, so it is subtracted: 06:00 on
  // 1899-12-29 is -1 - 0.25 = -1.25.
  return d >= 0 ? d + t : d - t;
}

TCalendarValue DecodeDateTime(TDateTime v) {
  TCalendarValue c;
  // Work in whole milliseconds so that 0.99999999 days does not give 24:00.
  double ms = std::round(std::fabs(v) * MSecsPerDay);
  int64_t total = static_cast<int64_t>(ms);
  int64_t dayPart = total / 86400000;
  int64_t timePart = total % 86400000;
  // Only the day part takes the sign: -1.25 decodes to one day before the epoch, at 06:00.
  int64_t days = (v < 0 ? -dayPart : dayPart) + DateDelta - 1;  // 0-based days since 0001-01-01
  // Dates before 0001-01-01 are clamped to that day; the time of day is kept.
  if (days < 0) days = 0;
  // Civil date from a day count in closed form (eras of 400 years, years
  // starting in March); the search by years and months it replaces was a
  // good part of writing a SOAP answer.
  int64_t z = days + 306;  // days since 0000-03-01
  int64_t era = z / 146097;
  int64_t doe = z - era * 146097;
  // Leap days are taken out before dividing by 365, which keeps yoe within 0 to 399. For the value
  // 2.0, doe is 109513 and yoe is (109513 - 75 + 2 - 0) / 365 = 299.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February end a year that began in March, so they belong to the next civil year:
  // 299 + 4 * 400 + 1 = 1900.
  c.Year = static_cast<int>(yoe + era * 400 + (m <= 2));
  c.Month = m;
  c.Day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.Hour = static_cast<int>(timePart / 3600000);
  c.Minute = static_cast<int>(timePart / 60000 % 60);
  c.Second = static_cast<int>(timePart / 1000 % 60);
  c.MilliSecond = static_cast<int>(timePart % 1000);
  return c;
}

TDateTime DateOf(TDateTime v) { return std::trunc(v); }
TDateTime TimeOf(TDateTime v) { return std::fabs(v - std::trunc(v)); }

int DayOfWeek(TDateTime v) {
  int64_t d = static_cast<int64_t>(std::trunc(v)) + DateDelta;
  // The second % 7 keeps the result in range for negative day numbers. Day 1 (0001-01-01) gives 2,
  // a Monday.
  return static_cast<int>(((d % 7) + 7) % 7) + 1;
}

TDateTime FromTimePoint(std::chrono::system_clock::time_point tp) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(tp.time_since_epoch()).count();
  // Rounds down before 1970 so that msec stays within 0 to 999: -1 ms becomes second -1 plus 999
  // ms.
  std::time_t secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  int msec = static_cast<int>(ms - static_cast<int64_t>(secs) * 1000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  TCalendarValue c{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                   tm.tm_min,         tm.tm_sec,     msec};
  return EncodeDateTime(c);
}

std::chrono::system_clock::time_point ToTimePoint(TDateTime v) {
  TCalendarValue c = DecodeDateTime(v);
  std::tm tm{};
  tm.tm_year = c.Year - 1900;
  tm.tm_mon = c.Month - 1;
  tm.tm_mday = c.Day;
  tm.tm_hour = c.Hour;
  tm.tm_min = c.Minute;
  tm.tm_sec = c.Second;
  // Lets mktime work out whether daylight saving time applies on that date.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  return std::chrono::system_clock::from_time_t(t) + std::chrono::milliseconds(c.MilliSecond);
}

TDateTime FromUnixTime(int64_t seconds) {
  return FromTimePoint(std::chrono::system_clock::time_point(std::chrono::seconds(seconds)));
}

namespace {
std::mutex gClockMutex;
std::shared_ptr<const IClock> gClock;
}  // namespace

void SetClock(std::shared_ptr<const IClock> clock) {
  std::lock_guard<std::mutex> lock(gClockMutex);
  gClock = std::move(clock);
}

TDateTime Now() {
  std::shared_ptr<const IClock> clock;
  {
    std::lock_guard<std::mutex> lock(gClockMutex);
    // The copy keeps the clock alive if SetClock replaces it meanwhile, and its Now() runs without
    // the lock held.
    clock = gClock;
  }
  return clock ? clock->Now() : FromTimePoint(std::chrono::system_clock::now());
}

TDateTime Date() { return DateOf(Now()); }

}  // namespace zenta
