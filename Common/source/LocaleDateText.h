// Reading a date-time written in the locale's short date and time form
// ("31/01/2024 14:05:09", "1.31.24", "2:05 PM"), the inverse of the
// platform's DateTimeToStr. The order of day, month and year follows the
// first 'd', 'm' and 'y' of ShortDateFormat; a date of two numbers takes the
// current year; a year of one or two digits is placed by
// TwoDigitYearCenturyWindow. A time is hours and minutes, optionally
// seconds and milliseconds (after the decimal separator or ".") and an AM/PM
// word. Either part may stand alone.
//
// Thread-safety: pure function of its arguments and the clock; thread-safe.
#pragma once

#include <string_view>

#include "platform/core/DateTime.h"
#include "platform/core/LocaleFormat.h"

namespace zenta {

// False (value untouched) when the whole text is not such a date-time.
bool TryLocaleTextToDateTime(std::string_view text, TDateTime& value, const TFormatSettings& fs);
bool TryLocaleTextToDateTime(std::string_view text, TDateTime& value);

}  // namespace zenta
