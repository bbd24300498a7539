/*
 * Converts between stored INI value texts and typed values. The Boolean and date-time readers
 * always unquote first, while the float reader tries the text as it stands and unquotes only as a
 * fallback. Float texts follow the current locale record, so a locale change between writing and
 * reading can change what a text means.
 */
#include "Common/source/IniValueText.h"

#include "Common/source/v16/DateTimeText.h"
#include "platform/core/LocaleFormat.h"
#include "platform/core/SysUtils.h"

namespace zenta {

std::string UnquoteIniText(std::string_view text) {
  std::string s = Trim(text);
  if (s.empty() || s.front() != s.back() || (s.front() != '"' && s.front() != '\'')) return s;
  char quote = s.front();
  // A lone quote character is both front and back; it has no inside to cut out and gives an empty
  // text.
  std::string inner = s.size() >= 2 ? s.substr(1, s.size() - 2) : std::string();
  std::string out;
  out.reserve(inner.size());
  // A quote is dropped when the last kept character is one too: "a""b" in its outer quotes gives
  // a"b.
  for (char c : inner)
    if (c != quote || out.empty() || out.back() != quote) out += c;
  return out;
}

std::string QuoteIniText(std::string_view text) { return "\"" + std::string(text) + "\""; }

namespace {

bool TryFloatForms(std::string_view text, double& value) {
  TFormatSettings fs = GetFormatSettings();
  // With '.' for thousands and ',' for decimals, "1.234,5" becomes "1234,5" and reads as 1234.5.
  if (TryStrToFloat(StringReplace(text, std::string(1, fs.ThousandSeparator), ""), value, fs))
    return true;
  TFormatSettings dot = TFormatSettings::Invariant();
  dot.DecimalSeparator = '.';
  dot.ThousandSeparator = ',';
  if (TryStrToFloat(StringReplace(text, ",", ""), value, dot)) return true;
  return TryStrToFloat(text, value, dot);
}

}  // namespace

bool TryIniTextToFloat(std::string_view text, double& value) {
  if (TryFloatForms(text, value)) return true;
  // A float stored in quotes (registry store with WithQuote) reads back too.
  std::string unquoted = UnquoteIniText(text);
  // Equal texts mean that no quotes came off, so a second try would fail like the first.
  return unquoted != Trim(text) && TryFloatForms(unquoted, value);
}

bool TryIniTextToBool(std::string_view text, bool& value) {
  return TryStrToBool(UnquoteIniText(text), value);
}

bool TryIniTextToDateTime(std::string_view text, TDateTime& value) {
  return TryISOTextToDateTime(UnquoteIniText(text), value);
}

std::string IniDateText(TDateTime value) { return DateTimeToISOText(value, dtfDate); }

std::string IniTimeText(TDateTime value) {
  return DateTimeToISOText(value, dtfTime | dtfSeconds | dtfMilliSeconds);
}

std::string IniDateTimeText(TDateTime value) { return DateTimeToISOText(value, 0); }

std::string IniFloatText(double value) {
  return FormatFloatThousands(value, 4, GetFormatSettings());
}

}  // namespace zenta
