// The value texts that both INI stores (file and registry) write and read:
// the quoting rule, floats with thousands separators, booleans, and the
// date-time texts of the date-time writer.
//
// Pure functions of their arguments and the locale record; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/DateTime.h"

namespace zenta {

// The private default of layered lookups: tells a key present with an empty
// value from a missing key. Never written.
inline constexpr std::string_view IniEmptyMarker = "##$$##EMPTY##$$##";

// Trims; a text enclosed in a pair of '"' or of '\'' loses the pair, and
// every run of that quote character inside shrinks to one.
std::string UnquoteIniText(std::string_view text);
// The text in double quotes; quotes inside are not doubled.
std::string QuoteIniText(std::string_view text);

// Reads a float: without the locale's thousands separators in the locale's
// form; else without ',' with '.' as decimal separator; else with '.' as
// decimal and ',' as thousands separator; a text in quotes is read without
// them when it cannot be read as it is.
bool TryIniTextToFloat(std::string_view text, double& value);
// The unquoted text as a number (0 false, else true) or a word of the
// Boolean word lists.
bool TryIniTextToBool(std::string_view text, bool& value);
// The unquoted text through the ISO date-time reader.
bool TryIniTextToDateTime(std::string_view text, TDateTime& value);

// Unquoted writer texts: "20240131", "140509123", "2024-01-31 14:05:09:123"
// (date alone at midnight, time alone below one day), "1,234.5000".
std::string IniDateText(TDateTime value);
std::string IniTimeText(TDateTime value);
std::string IniDateTimeText(TDateTime value);
std::string IniFloatText(double value);

}  // namespace zenta
