// Date-time texts close to ISO 8601: one writer for every form the system
// writes (SOAP schedules "2024-10-01T14:30", INI dates "20240131" and times
// "140509123", general values "2024-01-31 14:05:09:123") and one reader that
// accepts all of them, with or without separators.
//
// Writer flags (dtf*):
//   0   "yyyy-mm-dd hh:nn:ss:zzz", or the date alone when the value has no
//       time, or the time alone when it has no date;
//   1   date, 2 hours and minutes, 4 seconds (with 2), 16 milliseconds
//       (with 4), 8 zone offset (with 2), 32 extended form with separators
//       (basic form without), 64 "T" instead of a blank before the time in
//       the extended form.
// Times use the locale's time separator (GetFormatSettings().TimeSeparator);
// the reader reads extended times back only when that separator is ":".
//
// Zone offsets. The writer's flag 8 appends the local offset from UTC at the
// value's date (at the current date for a value without date) in the ISO
// 8601 sign convention: "+03:00" east of Greenwich ("+0300" in the basic
// form), "+00:00" when the system knows no time zone. The reader takes an
// offset after a time ("14:30-03:00") and shifts the time by its hours and
// minutes, forward for "+" and backward for "-"; it converts nothing else, so
// reading "14:30+03:00" gives 17:30 and the writer's offset does not read
// back to the written value. A time without date wraps around midnight; an
// offset that cannot be read is ignored.
//
// Thread-safety: both functions are thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/DateTime.h"

namespace zenta {

constexpr uint8_t dtfDate = 1;
constexpr uint8_t dtfTime = 2;  // hours and minutes
constexpr uint8_t dtfSeconds = 4;
constexpr uint8_t dtfZone = 8;
constexpr uint8_t dtfMilliSeconds = 16;
constexpr uint8_t dtfExtended = 32;
constexpr uint8_t dtfTimeDesignator = 64;  // "T" before the time

// Raises EConvertError for a value outside years 1 to 9999 (or not finite);
// every other value gives its text.
std::string DateTimeToISOText(TDateTime value, uint8_t flags);

// True and the value when the text is a date, a time or both in one of the
// accepted forms; false otherwise, leaving value untouched. Never raises.
// Digits alone are always a basic date ("1430" is 1 January 1430); a time
// alone needs a ":" or a leading "T". A basic time has fixed widths (hh,
// then nn, ss, zzz while the text goes on): "20241001T143" is no time.
bool TryISOTextToDateTime(std::string_view text, TDateTime& value);

}  // namespace zenta
