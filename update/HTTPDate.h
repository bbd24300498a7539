// The HTTP date reader: the date texts of Last-Modified headers in their
// several forms ("Wed, 21 Oct 2015 07:28:00 GMT", "Wednesday, 21-Oct-15
// 07:28:00 GMT", "Wed Oct 21 07:28:00 2015") into local time.
//
// The text is cut into tokens at tab, " " to "/", ";" to "@", "[" to "`"
// and "{" to "~". Each token is, by the first rule that takes it: a zone
// ("GMT" or "UTC", optionally followed by a sign, two-digit hours and
// optionally ":" and two-digit minutes; "+" is subtracted, "-" added); a
// time (three ":"-separated parts; parts of one or two characters are
// numbers within their range, parts of other lengths count as 0); a day
// (one or two digits, 1 to 31, the first one only); a month ("Jan" to
// "Dec", any letter case); a year (two digits, 70-99 meaning 19xx and
// 00-69 20xx, or four digits above 1600). Reading stops at a token that is
// neither month nor year once day, month, year and time are known.
//
// Thread-safety: pure function; thread-safe. Never raises.
#pragma once

#include <string_view>

#include "platform/core/DateTime.h"

namespace zenta {

// The moment in local time, or 0 when the text does not hold a whole date
// and time.
TDateTime HTTPDateToDateTime(std::string_view Text);

}  // namespace zenta
