/*
 * Converts dates, numbers and booleans to and from text under a set of locale-dependent settings.
 * The settings are read from the environment's locale on first use, or replaced as a whole by a
 * caller, and are shared through a mutex-guarded pointer. Overloads without a settings argument
 * take a snapshot and pass it to the overload that does the work, so one call sees one consistent
 * set. The locale's own date and time formats are first translated into the pattern language that
 * the date formatter interprets.
 */
#include "platform/core/LocaleFormat.h"

#include <langinfo.h>
#include <locale.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/core/SysUtils.h"

namespace zenta {

namespace {

// strftime-style format of the locale -> the platform's pattern.
std::string FromStrftime(const char* f, std::string* ampm) {
  // For example, "%d.%m.%Y" becomes "dd.mm.yyyy".
  std::string r;
  for (const char* p = f; p && *p; ++p) {
    if (*p != '%') {
      r += *p;
      continue;
    }
    ++p;
    // The E and O modifiers ask for alternative digits or eras; they are skipped, so "%Ey" is
    // treated as "%y".
    if (*p == 'E' || *p == 'O') ++p;
    switch (*p) {
      case 'd':
        r += "dd";
        break;
      case 'e':
        r += "d";
        break;
      case 'm':
        r += "mm";
        break;
      case 'y':
        r += "yy";
        break;
      case 'Y':
        r += "yyyy";
        break;
      case 'b':
      case 'h':
        r += "mmm";
        break;
      case 'B':
        r += "mmmm";
        break;
      case 'a':
        r += "ddd";
        break;
      case 'A':
        r += "dddd";
        break;
      case 'H':
        r += "hh";
        break;
      // Same token as the 24-hour form: FormatDateTime switches to 12 hours when the pattern holds
      // an AM/PM marker.
      case 'I':
        r += "hh";
        break;
      case 'M':
        r += "nn";
        break;
      case 'S':
        r += "ss";
        break;
      case 'p':
        r += "AMPM";
        if (ampm) *ampm = "AMPM";
        break;
      case 'T':
        r += "hh:nn:ss";
        break;
      case 'R':
        r += "hh:nn";
        break;
      case 'D':
        r += "mm/dd/yy";
        break;
      case 'F':
        r += "yyyy-mm-dd";
        break;
      case '%':
        r += '%';
        break;
      // The format ended after a percent sign. Returning here keeps the loop's increment from
      // stepping past the terminator.
      case 0:
        return r;
      // Other conversions are dropped. If nothing else remains, the result is empty and
      // FromProcessLocale keeps its default pattern.
      default:
        break;
    }
  }
  return r;
}

// Spaces and commas don't count as separators: "ddd, dd.mm.yyyy" gives '.'.
char FirstSeparator(const std::string& pattern, char fallback) {
  for (char c : pattern)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ' ' || c == ',')) return c;
  return fallback;
}

// Replaces the literal separator in a pattern by the platform's placeholder.
std::string SeparatorsToPlaceholders(const std::string& pattern, char sep, char placeholder) {
  std::string r = pattern;
  for (auto& c : r)
    if (c == sep) c = placeholder;
  return r;
}

// Guards gFormat, gTrue and gFalse.
std::mutex gFormatMutex;
// Null until first use. The object behind it is never modified, only replaced, so holders of an
// older pointer can go on reading it.
std::shared_ptr<const TFormatSettings> gFormat;
std::vector<std::string> gTrue{"True"}, gFalse{"False"};

std::shared_ptr<const TFormatSettings> Snapshot() {
  std::lock_guard<std::mutex> lock(gFormatMutex);
  // Runs with the lock held, so FromProcessLocale must not call anything that takes a snapshot, or
  // it would deadlock.
  if (!gFormat) gFormat = std::make_shared<TFormatSettings>(TFormatSettings::FromProcessLocale());
  return gFormat;
}

void AppendNumber(std::string& out, int v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", digits, v);
  out += buf;
}

}  // namespace

TFormatSettings TFormatSettings::Invariant() { return TFormatSettings(); }

TFormatSettings TFormatSettings::FromProcessLocale() {
  TFormatSettings fs;
  // Only the categories read below: each one loaded is a file opened and
  // mapped, on the way of every start.
  locale_t loc =
      newlocale(LC_NUMERIC_MASK | LC_TIME_MASK | LC_MONETARY_MASK, "", static_cast<locale_t>(0));
  // The environment names a locale that can't be loaded: the defaults stand.
  if (!loc) return fs;
  // Copies the text at once, because the returned pointer may not be used after freelocale.
  auto info = [&](nl_item item) { return std::string(nl_langinfo_l(item, loc)); };
  std::string radix = info(RADIXCHAR), thou = info(THOUSEP);
  if (radix.size() == 1) fs.DecimalSeparator = radix[0];
  // The setting is a single char, so a multi-byte separator leaves the default in place. A locale
  // without one gets a character that differs from the decimal separator.
  if (thou.size() == 1)
    fs.ThousandSeparator = thou[0];
  else if (thou.empty())
    fs.ThousandSeparator = fs.DecimalSeparator == ',' ? '.' : ',';
  std::string ampm;
  std::string dfmt = FromStrftime(nl_langinfo_l(D_FMT, loc), nullptr);
  std::string tfmt = FromStrftime(nl_langinfo_l(T_FMT, loc), &ampm);
  if (!dfmt.empty()) {
    fs.DateSeparator = FirstSeparator(dfmt, '/');
    // A pattern "dd.mm.yyyy" is stored as "dd/mm/yyyy" with '.' as DateSeparator; FormatDateTime
    // puts the '.' back.
    fs.ShortDateFormat = SeparatorsToPlaceholders(dfmt, fs.DateSeparator, '/');
  }
  if (!tfmt.empty()) {
    fs.TimeSeparator = FirstSeparator(tfmt, ':');
    fs.LongTimeFormat = SeparatorsToPlaceholders(tfmt, fs.TimeSeparator, ':');
    // Needs the placeholder form from the line above: "hh.nn.ss" has become "hh:nn:ss", so the
    // search finds ":ss" whatever the locale's separator is.
    fs.ShortTimeFormat = StringReplace(fs.LongTimeFormat, ":ss", "");
  }
  std::string am = info(AM_STR), pm = info(PM_STR);
  if (!am.empty()) fs.TimeAMString = am;
  if (!pm.empty()) fs.TimePMString = pm;
  for (int i = 0; i < 12; ++i) {
    std::string s = info(ABMON_1 + i), l = info(MON_1 + i);
    if (!s.empty()) fs.ShortMonthNames[i] = s;
    if (!l.empty()) fs.LongMonthNames[i] = l;
  }
  // DAY_1 is Sunday, so index 0 is Sunday, which FormatDateTime relies on.
  for (int i = 0; i < 7; ++i) {
    std::string s = info(ABDAY_1 + i), l = info(DAY_1 + i);
    if (!s.empty()) fs.ShortDayNames[i] = s;
    if (!l.empty()) fs.LongDayNames[i] = l;
  }
  std::string cur = info(CRNCYSTR);
  // The first character of CRNCYSTR tells where the symbol goes and isn't part of it: "-$" gives
  // "$".
  if (!cur.empty() && (cur[0] == '-' || cur[0] == '+' || cur[0] == '.')) cur.erase(0, 1);
  if (!cur.empty()) fs.CurrencyString = cur;
  freelocale(loc);
  return fs;
}

TFormatSettings GetFormatSettings() { return *Snapshot(); }

void SetFormatSettings(const TFormatSettings& settings) {
  // The copy is made before locking, so the lock covers just the pointer swap.
  auto p = std::make_shared<const TFormatSettings>(settings);
  std::lock_guard<std::mutex> lock(gFormatMutex);
  gFormat = std::move(p);
}

std::string FormatDateTime(std::string_view pattern, TDateTime value) {
  return FormatDateTime(pattern, value, *Snapshot());
}

std::string FormatDateTime(std::string_view f, TDateTime value, const TFormatSettings& fs) {
  TCalendarValue c = DecodeDateTime(value);
  bool use12 = false;
  {
    // Looked up in advance because the hour normally precedes the marker that decides between 12
    // and 24 hours.
    std::string up = UpperCase(f);
    use12 = up.find("AM/PM") != std::string::npos || up.find("A/P") != std::string::npos ||
            up.find("AMPM") != std::string::npos;
  }
  std::string out;
  char last = 0;
  size_t i = 0;
  // Length of the run of one letter from i, in either case.
  auto count = [&](char up) {
    size_t n = 0;
    while (i + n < f.size() && (f[i + n] & ~0x20) == up) ++n;
    return n;
  };
  while (i < f.size()) {
    char ch = f[i];
    char token = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch;
    if (token >= 'A' && token <= 'Z') {
      // An m directly after an hour token means minutes: "hh:mm" at 09:05 gives "09:05".
      // Separators and quoted text leave last unchanged, so "hh'h'mm" works too.
      if (token == 'M' && last == 'H') token = 'N';
      last = token;
    }
    switch (token) {
      case 'Y': {
        size_t n = count('Y');
        i += n;
        if (n <= 2)
          AppendNumber(out, c.Year % 100, 2);
        else
          AppendNumber(out, c.Year, 4);
        break;
      }
      case 'M': {
        size_t n = count('M');
        i += n;
        if (n == 1)
          AppendNumber(out, c.Month, 1);
        else if (n == 2)
          AppendNumber(out, c.Month, 2);
        else if (n == 3)
          out += fs.ShortMonthNames[c.Month - 1];
        else
          out += fs.LongMonthNames[c.Month - 1];
        break;
      }
      case 'D': {
        size_t n = count('D');
        i += n;
        // Zero-based index into the day name arrays.
        int dow = DayOfWeek(value) - 1;
        if (n == 1)
          AppendNumber(out, c.Day, 1);
        else if (n == 2)
          AppendNumber(out, c.Day, 2);
        else if (n == 3)
          out += fs.ShortDayNames[dow];
        else if (n == 4)
          out += fs.LongDayNames[dow];
        else if (n == 5)
          out += FormatDateTime(fs.ShortDateFormat, value, fs);
        else
          out += FormatDateTime(fs.LongDateFormat, value, fs);
        break;
      }
      case 'H': {
        size_t n = count('H');
        i += n;
        int h = c.Hour;
        if (use12) {
          // Hour 0 becomes 12, 12 stays 12 and 13 becomes 1.
          h %= 12;
          if (h == 0) h = 12;
        }
        AppendNumber(out, h, n >= 2 ? 2 : 1);
        break;
      }
      case 'N': {
        // The token may be an m reinterpreted above. Counting n in that case would give 0, and the
        // loop would never advance.
        size_t n = token == 'N' && (f[i] & ~0x20) == 'M' ? count('M') : count('N');
        i += n;
        AppendNumber(out, c.Minute, n >= 2 ? 2 : 1);
        break;
      }
      case 'S': {
        size_t n = count('S');
        i += n;
        AppendNumber(out, c.Second, n >= 2 ? 2 : 1);
        break;
      }
      case 'Z': {
        size_t n = count('Z');
        i += n;
        // Padded from three letters on: 7 ms is "007" with "zzz" but "7" with "z".
        AppendNumber(out, c.MilliSecond, n >= 3 ? 3 : 1);
        break;
      }
      case 'T': {
        size_t n = count('T');
        i += n;
        out += FormatDateTime(n == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, value, fs);
        break;
      }
      // Expands through the settings' own patterns, as "ddddd" and "t" do. Those patterns must not
      // contain the token that expands them, or the recursion wouldn't end.
      case 'C': {
        i += count('C');
        out += FormatDateTime(fs.ShortDateFormat, value, fs);
        // A value at exactly midnight is written as a date alone.
        if (TimeOf(value) != 0) {
          out += ' ';
          out += FormatDateTime(fs.LongTimeFormat, value, fs);
        }
        break;
      }
      case 'A': {
        std::string_view rest = f.substr(i);
        bool pm = c.Hour >= 12;
        // The two slash forms print the pattern's own letters and so keep its case: "am/pm" at
        // 15:00 gives "pm". AMPM takes the settings' strings instead.
        if (StartsText("AM/PM", rest)) {
          std::string_view src = rest.substr(pm ? 3 : 0, 2);
          out += src;
          i += 5;
        } else if (StartsText("A/P", rest)) {
          out += rest[pm ? 2 : 0];
          i += 3;
        } else if (StartsText("AMPM", rest)) {
          out += pm ? fs.TimePMString : fs.TimeAMString;
          i += 4;
        } else {
          out += ch;
          ++i;
        }
        break;
      }
      case '\'':
      case '"': {
        size_t end = f.find(ch, i + 1);
        // An unclosed quote runs to the end of the pattern.
        if (end == std::string_view::npos) end = f.size();
        out += f.substr(i + 1, end - i - 1);
        i = end == f.size() ? end : end + 1;
        break;
      }
      case '/':
        out += fs.DateSeparator;
        ++i;
        break;
      case ':':
        out += fs.TimeSeparator;
        ++i;
        break;
      default:
        out += ch;
        ++i;
    }
  }
  return out;
}

std::string DateTimeToStr(TDateTime value) { return FormatDateTime("c", value); }

std::string FloatToStr(double v) { return FloatToStr(v, *Snapshot()); }

std::string FloatToStr(double v, const TFormatSettings& fs) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  char buf[64];
  // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 gives "0.3". The text may
  // therefore not read back as the identical double.
  std::snprintf(buf, sizeof buf, "%.15G", v);
  std::string s = buf;
  size_t e = s.find('E');
  if (e != std::string::npos) {  // "1E+20" -> "1E20", "1E-05" -> "1E-5"
    std::string mant = s.substr(0, e), exp = s.substr(e + 1);
    bool neg = !exp.empty() && exp[0] == '-';
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.erase(0, 1);
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    s = mant + "E" + (neg ? "-" : "") + exp;
  }
  // Expects snprintf to write '.', which holds while the process keeps LC_NUMERIC at "C".
  // FromProcessLocale uses newlocale and leaves that setting alone.
  for (auto& ch : s)
    if (ch == '.') ch = fs.DecimalSeparator;
  return s;
}

bool TryStrToFloat(std::string_view s, double& out) { return TryStrToFloat(s, out, *Snapshot()); }

// Accepts an optional sign, digits with at most one decimal separator, and an exponent. Thousand
// separators are refused, as are the "INF" and "NAN" that FloatToStr writes. On failure out is
// left unchanged.
bool TryStrToFloat(std::string_view text, double& out, const TFormatSettings& fs) {
  std::string s = Trim(text);
  if (s.empty()) return false;
  // The number rewritten with '.' for strtod: with ',' as separator "1,5" becomes "1.5", while an
  // input of "1.5" is refused.
  std::string norm;
  size_t i = 0;
  if (s[i] == '+' || s[i] == '-') norm += s[i++];
  bool digits = false, dot = false;
  for (; i < s.size(); ++i) {
    char ch = s[i];
    if (ch >= '0' && ch <= '9') {
      norm += ch;
      digits = true;
    } else if (ch == fs.DecimalSeparator && !dot) {
      norm += '.';
      dot = true;
    } else {
      break;
    }
  }
  // Refuses a bare sign or separator; ".5" and "5." both pass.
  if (!digits) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    norm += 'e';
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) norm += s[i++];
    bool expDigits = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      norm += s[i++];
      expDigits = true;
    }
    if (!expDigits) return false;
  }
  // Trailing text such as in "12abc" is an error, not ignored.
  if (i != s.size()) return false;
  char* end = nullptr;
  double v = std::strtod(norm.c_str(), &end);
  // An overflowing input such as "1E999" comes back infinite and is refused.
  if (!end || *end != 0 || std::isinf(v)) return false;
  out = v;
  return true;
}

std::string FormatFloatThousands(double v, int decimals, const TFormatSettings& fs) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, std::fabs(v));
  std::string s = buf;
  size_t dot = s.find('.');
  std::string intPart = s.substr(0, dot), frac = dot == std::string::npos ? "" : s.substr(dot + 1);
  std::string grouped;
  for (size_t k = 0; k < intPart.size(); ++k) {
    // A separator goes in wherever the digits left are a multiple of three: "1234567" is split
    // before index 1 and 4, giving 1,234,567.
    if (k && (intPart.size() - k) % 3 == 0) grouped += fs.ThousandSeparator;
    grouped += intPart[k];
  }
  // The rounded text decides on the sign, so -0.001 at two decimals gives "0.00", not "-0.00".
  std::string r = (v < 0 && std::stod(s) != 0 ? "-" : "") + grouped;
  if (decimals > 0) r += fs.DecimalSeparator + frac;
  return r;
}

std::vector<std::string> TrueBoolStrs() {
  std::lock_guard<std::mutex> lock(gFormatMutex);
  return gTrue;
}

std::vector<std::string> FalseBoolStrs() {
  std::lock_guard<std::mutex> lock(gFormatMutex);
  return gFalse;
}

void SetBoolStrs(std::vector<std::string> trueWords, std::vector<std::string> falseWords) {
  // Both lists change under one lock. An empty list is allowed: its readers fall back to "True" or
  // "False".
  std::lock_guard<std::mutex> lock(gFormatMutex);
  gTrue = std::move(trueWords);
  gFalse = std::move(falseWords);
}

bool TryStrToBool(std::string_view s, bool& out) {
  double d;
  // Numbers come first, so "0" is false and "-1" or "2.5" true whatever the word lists hold.
  if (TryStrToFloat(s, d)) {
    out = d != 0;
    return true;
  }
  std::vector<std::string> t = TrueBoolStrs(), f = FalseBoolStrs();
  if (t.empty()) t = {"True"};
  if (f.empty()) f = {"False"};
  // The true words are tried first, so a word in both lists reads as true.
  for (const auto& w : t)
    if (SameText(s, w)) return out = true, true;
  for (const auto& w : f)
    if (SameText(s, w)) return out = false, true;
  return false;
}

bool StrToBoolDef(std::string_view s, bool def) {
  // Stays unset when parsing fails, and is read only on success.
  bool b;
  return TryStrToBool(s, b) ? b : def;
}

std::string BoolToStr(bool b, bool useBoolStrs) {
  // TryStrToBool reads both of these back as numbers, independent of the word lists.
  if (!useBoolStrs) return b ? "-1" : "0";
  auto words = b ? TrueBoolStrs() : FalseBoolStrs();
  // The first word of a list is the one written; the others serve for reading.
  return words.empty() ? (b ? "True" : "False") : words.front();
}

}  // namespace zenta
