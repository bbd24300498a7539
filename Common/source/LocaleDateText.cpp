/*
 * Parses a locale date-time with a cursor that moves over the trimmed text. A date is tried first,
 * optionally followed by a time; if no date can be read, the cursor goes back to the start and the
 * text must be a time alone. Anything left over at the end refuses the whole text, and the
 * caller's value is set only after that check.
 */
#include "Common/source/LocaleDateText.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

#include "platform/core/SysUtils.h"

namespace zenta {

namespace {

// A cursor over text it does not own, so the string behind the view must outlive it. Char and Word
// move on only when they match; the scan functions may stop midway, and their callers reset the
// position where they need to try again.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : FText(s) {}
  bool AtEnd() const { return FPos >= FText.size(); }
  size_t Pos() const { return FPos; }
  void Reset(size_t pos) { FPos = pos; }
  void SkipBlanks() {
    while (!AtEnd() && FText[FPos] == ' ') ++FPos;
  }
  bool Char(char c) {
    if (AtEnd() || FText[FPos] != c) return false;
    ++FPos;
    return true;
  }
  // Up to 9 digits; digits counts them.
  bool Number(int& value, int& digits) {
    value = 0;
    digits = 0;
    // Nine digits always fit an int. A tenth stays unread and is left for the next step to refuse.
    while (!AtEnd() && std::isdigit(static_cast<unsigned char>(FText[FPos])) && digits < 9) {
      value = value * 10 + (FText[FPos++] - '0');
      ++digits;
    }
    return digits > 0;
  }
  bool Word(std::string_view w) {
    // An empty word would match everywhere, and a locale may have empty AM and PM strings.
    if (w.empty() || !StartsText(w, FText.substr(FPos))) return false;
    FPos += w.size();
    return true;
  }

 private:
  std::string_view FText;
  size_t FPos = 0;
};

// "dmy", "mdy" or "ymd" from the short date format.
std::string DateOrder(const std::string& format) {
  std::string order;
  for (char c : format) {
    char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Only the first of each letter counts, so "dd/MM/yyyy" gives "dmy".
    if ((l == 'd' || l == 'm' || l == 'y') && order.find(l) == std::string::npos) order += l;
  }
  return order.size() == 3 ? order : "mdy";
}

bool ScanDate(Scanner& sc, const TFormatSettings& fs, TDateTime& date) {
  int n[3], digits[3], count = 0;
  if (!sc.Number(n[0], digits[0])) return false;
  count = 1;
  while (count < 3 && sc.Char(fs.DateSeparator)) {
    if (!sc.Number(n[count], digits[count])) return false;
    ++count;
  }
  // One number is no date. This lets "14:05" fail here, with '/' as date separator, and be read as
  // a time.
  if (count < 2) return false;
  std::string order = DateOrder(fs.ShortDateFormat);
  int day = 0, month = 0, year = 0, yearDigits = 4;
  if (count == 2) {
    TCalendarValue today = DecodeDateTime(Date());
    year = today.Year;
    // The year's place is ignored: "ymd" has the month before the day, so "3/5" is 5 March.
    bool dayFirst = order.find('d') < order.find('m');
    day = dayFirst ? n[0] : n[1];
    month = dayFirst ? n[1] : n[0];
  } else {
    for (int i = 0; i < 3; ++i) {
      if (order[i] == 'd')
        day = n[i];
      else if (order[i] == 'm')
        month = n[i];
      else
        year = n[i], yearDigits = digits[i];
    }
    // The digits typed decide, not the value: "0024" stays the year 24.
    if (yearDigits <= 2) {
      int current = DecodeDateTime(Date()).Year;
      // In 2024 with a window of 50 the base is 1974: "80" gives 1980, while "24" gives 1924,
      // which lies before the base and becomes 2024. With a window of 0, "80" gives 2080.
      int centuryBase = current - std::max(fs.TwoDigitYearCenturyWindow, 0);
      year += centuryBase / 100 * 100;
      if (fs.TwoDigitYearCenturyWindow > 0 && year < centuryBase) year += 100;
    }
  }
  sc.Char(fs.DateSeparator);  // "31.01.2024." style
  return TryEncodeDate(year, month, day, date);
}

bool ScanAmPm(Scanner& sc, const TFormatSettings& fs, int& hour) {
  sc.SkipBlanks();
  bool pm = false;
  if (sc.Word(fs.TimeAMString) || sc.Word("AM"))
    pm = false;
  else if (sc.Word(fs.TimePMString) || sc.Word("PM"))
    pm = true;
  else
    return false;
  // 12 AM is hour 0, 12 PM stays 12 and 2 PM becomes 14. An hour such as 14 with an AM or PM word
  // becomes -1, which ScanTime refuses.
  if (hour < 1 || hour > 12)
    hour = -1;
  else if (hour == 12)
    hour = pm ? 12 : 0;
  else if (pm)
    hour += 12;
  return true;
}

bool ScanTime(Scanner& sc, const TFormatSettings& fs, TDateTime& time) {
  int hour, minute = 0, second = 0, msec = 0, digits;
  if (!sc.Number(hour, digits)) return false;
  bool separated = false;
  if (sc.Char(fs.TimeSeparator)) {
    separated = true;
    if (!sc.Number(minute, digits)) return false;
    if (sc.Char(fs.TimeSeparator)) {
      if (!sc.Number(second, digits)) return false;
      if (sc.Char(fs.DecimalSeparator) || sc.Char('.')) {
        // The digits are a fraction of a second, padded to three: ".5" is 500 milliseconds and
        // ".05" is 50.
        if (!sc.Number(msec, digits) || digits > 3) return false;
        while (digits++ < 3) msec *= 10;
      }
    }
  }
  size_t before = sc.Pos();
  if (!ScanAmPm(sc, fs, hour)) {
    sc.Reset(before);
    // A bare hour needs an AM or PM word: "2 PM" is a time, "14" is not.
    if (!separated) return false;
  }
  return hour >= 0 && TryEncodeTime(hour, minute, second, msec, time);
}

}  // namespace

bool TryLocaleTextToDateTime(std::string_view text, TDateTime& value, const TFormatSettings& fs) {
  std::string trimmed = Trim(text);
  if (trimmed.empty()) return false;
  Scanner sc(trimmed);
  TDateTime date = 0, time = 0;
  if (ScanDate(sc, fs, date)) {
    sc.SkipBlanks();
    if (!sc.AtEnd() && !ScanTime(sc, fs, time)) return false;
  } else {
    sc.Reset(0);
    date = 0;
    if (!ScanTime(sc, fs, time)) return false;
  }
  sc.SkipBlanks();
  if (!sc.AtEnd()) return false;
  // In a TDateTime before day 0 the fraction still counts forward from midnight, so day -1 at
  // 06:00 is -1.25, not -0.75.
  value = date < 0 ? date - time : date + time;
  return true;
}

bool TryLocaleTextToDateTime(std::string_view text, TDateTime& value) {
  return TryLocaleTextToDateTime(text, value, GetFormatSettings());
}

}  // namespace zenta
