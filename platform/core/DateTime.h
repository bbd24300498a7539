// TDateTime: days since 1899-12-30 as a double, the fraction being the time of
// day, always in local time. One small set of conversions used everywhere.
// The clock behind Now() is replaceable so that tests can cross midnight
// without waiting; all functions are thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace zenta {

using TDateTime = double;

// 1 January 1900, 00:00: the update manager's "no schedule".
constexpr TDateTime NullDate = 2.0;
constexpr double MSecsPerDay = 86400000.0;

struct TCalendarValue {
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
};

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out);
TDateTime EncodeDate(int year, int month, int day);  // raises EConvertError
TDateTime EncodeTime(int hour, int minute, int second, int msec);
TDateTime EncodeDateTime(const TCalendarValue& v);
// Splits a value into calendar fields; the time is rounded to the nearest
// millisecond. Negative values (dates before 1899-12-30) count the fraction
// as a positive time of day, as the platform does.
TCalendarValue DecodeDateTime(TDateTime v);
TDateTime DateOf(TDateTime v);
TDateTime TimeOf(TDateTime v);
int DayOfWeek(TDateTime v);  // 1 = Sunday .. 7 = Saturday

// Local time <-> system clock.
TDateTime FromTimePoint(std::chrono::system_clock::time_point tp);
std::chrono::system_clock::time_point ToTimePoint(TDateTime v);
TDateTime FromUnixTime(int64_t secondsSinceEpoch);

class IClock {
 public:
  virtual ~IClock() = default;
  virtual TDateTime Now() const = 0;
};

// The process-wide clock; nullptr restores the system clock.
void SetClock(std::shared_ptr<const IClock> clock);
TDateTime Now();
TDateTime Date();

}  // namespace zenta
