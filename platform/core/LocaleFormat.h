// The process-wide locale format record (separators, date and time formats,
// month and day names) and the Boolean true/false word lists. Both are filled
// from the process locale on first use, with the C locale's values as
// fallback; tests set them explicitly. Readers get a snapshot; writers replace
// the record as a whole under a lock, so any thread may read at any time.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/DateTime.h"

namespace zenta {

struct TFormatSettings {
  std::string CurrencyString = "$";
  int CurrencyFormat = 0;
  int NegCurrFormat = 0;
  int CurrencyDecimals = 2;
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  char DateSeparator = '/';
  char TimeSeparator = ':';
  char ListSeparator = ',';
  std::string ShortDateFormat = "mm/dd/yy";
  std::string LongDateFormat = "dddd, mmmm dd, yyyy";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::string ShortTimeFormat = "hh:nn";
  std::string LongTimeFormat = "hh:nn:ss";
  std::array<std::string, 12> ShortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> LongMonthNames{"January",   "February", "March",    "April",
                                             "May",       "June",     "July",     "August",
                                             "September", "October",  "November", "December"};
  std::array<std::string, 7> ShortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string, 7> LongDayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
  int TwoDigitYearCenturyWindow = 50;

  // The record of the C locale (the values above).
  static TFormatSettings Invariant();
  // The record of the process locale (LC_NUMERIC, LC_TIME, LC_MONETARY).
  static TFormatSettings FromProcessLocale();
};

TFormatSettings GetFormatSettings();
void SetFormatSettings(const TFormatSettings& settings);

// FormatDateTime with the platform's pattern language: yyyy yy mmmm mmm mm m
// dddd ddd dd d hh h nn n ss s zzz z am/pm ampm, "/" and ":" for the locale's
// separators, text in single or double quotes copied, 'c' the short date and
// long time. "mm" after an hour means minutes.
std::string FormatDateTime(std::string_view pattern, TDateTime value);
std::string FormatDateTime(std::string_view pattern, TDateTime value, const TFormatSettings& fs);
// The platform's default text of a date-time: short date, then the long time
// when the value has a time of day.
std::string DateTimeToStr(TDateTime value);

// Float <-> text with the locale's separators. FloatToStr gives up to 15
// significant digits, no thousands separators, no exponent for ordinary sizes.
std::string FloatToStr(double v);
std::string FloatToStr(double v, const TFormatSettings& fs);
bool TryStrToFloat(std::string_view s, double& out);
bool TryStrToFloat(std::string_view s, double& out, const TFormatSettings& fs);
// "#,##0.0000"-style number text: thousands separators and `decimals` places.
std::string FormatFloatThousands(double v, int decimals, const TFormatSettings& fs);

// Boolean words. The lists start as {"True"} and {"False"}.
std::vector<std::string> TrueBoolStrs();
std::vector<std::string> FalseBoolStrs();
void SetBoolStrs(std::vector<std::string> trueWords, std::vector<std::string> falseWords);
// A number (0 false, other true) or one of the words, ignoring letter case.
bool TryStrToBool(std::string_view s, bool& out);
bool StrToBoolDef(std::string_view s, bool def);
// "True"/"False" (useBoolStrs: the first word of each list), else "-1"/"0".
std::string BoolToStr(bool b, bool useBoolStrs = true);

}  // namespace zenta
