// The value texts shared by both INI stores: unquoting, floats, Booleans,
// date-time texts, the locale's date-time reader, and the text-to-value rule.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Common/source/IniValueText.h"
#include "Common/source/IniVariant.h"
#include "Common/source/LocaleDateText.h"
#include "platform/core/DateTime.h"
#include "tests/Common/source/SettingsTestSupport.h"

namespace zenta {
namespace {

// Checks the conversions between stored text and values by calling them directly, with no store or
// file involved. Most tests walk a table of cases, and each check names the text that failed.
// Functions without a format parameter take their separators from the settings that ScopedFormat
// installs, while the locale date reader is handed its settings. Output variables start with a
// value that no successful case expects, so a reader that reports success without storing a result
// is noticed.
TEST(IniValueText, UnquoteRule) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"  \"abc\"  ", "abc"}, {"'abc'", "abc"},
      {"\"a\"\"b\"", "a\"b"}, {"\"a\"\"\"\"b\"", "a\"b"},  // every run of the quote shrinks to one
      {"'it''s'", "it's"},    {"\"a''b\"", "a''b"},  // only the enclosing quote character counts
      {"\"abc'", "\"abc'"},   {"\"", ""},
      {"\"\"", ""},           {"abc\"", "abc\""},
      {"  plain  ", "plain"}, {"", ""},
  };
  // Outer blanks go whether or not quotes follow. Quotes are removed only when the same character
  // stands at both ends, so "abc' stays whole, while a lone quote, being both first and last,
  // becomes empty.
  for (const Case& c : cases) EXPECT_EQ(UnquoteIniText(c.text), c.expected) << c.text;
}

// The locale is tried first: its thousands separator is dropped and its decimal separator read.
// Only when that fails are ',' dropped and '.' read as the decimal point. In French "1,234.5000"
// fails the first rule and gives 1234.5 by the second; in Turkish "12.5" already passes the first
// as 125, so the second never gets a say.
TEST(IniValueText, FloatReadingRules) {
  TFormatSettings english = TFormatSettings::Invariant();
  TFormatSettings turkish = english;
  turkish.DecimalSeparator = ',';
  turkish.ThousandSeparator = '.';
  TFormatSettings french = english;
  french.DecimalSeparator = ',';
  french.ThousandSeparator = ' ';
  struct Case {
    const TFormatSettings* locale;
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {&english, "1,234.5000", true, 1234.5},
      {&english, "1234.5", true, 1234.5},
      {&english, "-0.25", true, -0.25},
      {&english, "1,234,567.0000", true, 1234567.0},
      {&english, "1.234,5000", true, 1.2345},  // ',' is dropped as thousands separator
      {&turkish, "1.234,5000", true, 1234.5},
      {&turkish, "1234,5", true, 1234.5},
      {&turkish, "1,234.5000", true, 1.2345},  // '.' is dropped as thousands separator
      {&turkish, "12.5", true, 125},
      {&french, "1 234,5000", true, 1234.5},
      {&french, "1,234.5000", true, 1234.5},  // the second rule: without ',' and with '.'
      {&english, "\"1,234.5000\"", true, 1234.5},
      {&english, "abc", false, 0},
      {&english, "", false, 0},
  };
  for (const Case& c : cases) {
    // Built inside the loop, so each row's separators are in force for that row only.
    testing::ScopedFormat format(*c.locale);
    double v = -1;
    EXPECT_EQ(TryIniTextToFloat(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
  }
}

TEST(IniValueText, WriterTexts) {
  testing::ScopedFormat format(TFormatSettings::Invariant());
  TDateTime date = EncodeDate(2024, 1, 31), time = EncodeTime(14, 5, 9, 123);
  EXPECT_EQ(IniDateText(date + time), "20240131");
  EXPECT_EQ(IniTimeText(date + time), "140509123");
  EXPECT_EQ(IniDateTimeText(date + time), "2024-01-31 14:05:09:123");
  // A part that is zero is left out: a bare date has no time text, and a time on day zero has no
  // date text.
  EXPECT_EQ(IniDateTimeText(date), "2024-01-31");
  EXPECT_EQ(IniDateTimeText(time), "14:05:09:123");
  EXPECT_EQ(IniFloatText(1234.5), "1,234.5000");
  // Rounding to four decimals leaves zero, which must be written without the minus sign.
  EXPECT_EQ(IniFloatText(-0.00001), "0.0000");
  EXPECT_EQ(IniFloatText(1234567.125), "1,234,567.1250");
}

// Words come from the lists set here, so "yes" is refused, and a number is true unless zero, so
// "2.5" is true. Failure is reported to the caller; there is no default at this level.
TEST(IniValueText, BooleanTexts) {
  testing::ScopedFormat format(TFormatSettings::Invariant());
  SetBoolStrs({"True", "Evet"}, {"False", "Hayır"});
  struct Case {
    const char* text;
    bool ok;
    bool value;
  } cases[] = {{"true", true, true},   {"\"FALSE\"", true, false}, {"Evet", true, true},
               {"hayır", true, false}, {"0", true, false},         {"-1", true, true},
               {"2.5", true, true},    {"yes", false, false},      {"", false, false}};
  for (const Case& c : cases) {
    // Starts as the opposite of the expected value, so success has to come with a real assignment.
    bool v = !c.value;
    EXPECT_EQ(TryIniTextToBool(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(LocaleDateText, ReadsTheShortForms) {
  TFormatSettings us = TFormatSettings::Invariant();  // mm/dd/yy, ':'
  TFormatSettings tr = us;
  tr.ShortDateFormat = "dd.mm.yyyy";
  tr.DateSeparator = '.';
  tr.DecimalSeparator = ',';
  TFormatSettings iso = us;
  iso.ShortDateFormat = "yyyy-mm-dd";
  iso.DateSeparator = '-';
  // Texts without a year take the current one, so their expected dates are computed from today. A
  // two-digit year falls in the hundred years starting 50 years back: with 2024 that starts at
  // 1974 and "99" means 1999; once year - 50 passes 1999, it means 2099.
  int year = DecodeDateTime(Date()).Year;
  struct Case {
    const TFormatSettings* fs;
    const char* text;
    bool ok;
    TDateTime value;
  } cases[] = {
      {&us, "1/31/2024", true, EncodeDate(2024, 1, 31)},
      {&us, "1/31/2024 2:05:09 PM", true, EncodeDate(2024, 1, 31) + EncodeTime(14, 5, 9, 0)},
      {&us, "12/31/99", true, EncodeDate(1999 + (year - 50 > 1999 ? 100 : 0), 12, 31)},
      {&us, "2/3", true, EncodeDate(year, 2, 3)},
      {&us, "14:05", true, EncodeTime(14, 5, 0, 0)},
      {&us, "12:00 AM", true, 0},
      {&us, "14:05:09.5", true, EncodeTime(14, 5, 9, 500)},
      {&us, "31/1/2024", false, 0},
      {&us, "1/31/2024 25:00", false, 0},
      {&us, "14", false, 0},
      {&us, "1/31/2024x", false, 0},
      {&tr, "31.01.2024", true, EncodeDate(2024, 1, 31)},
      {&tr, "31.01.2024 23:59:59,999", true, EncodeDate(2024, 1, 31) + EncodeTime(23, 59, 59, 999)},
      {&tr, "1.5", true, EncodeDate(year, 5, 1)},
      {&tr, "1.234,5", false, 0},
      {&iso, "2024-01-31", true, EncodeDate(2024, 1, 31)},
      {&us, "", false, 0},
  };
  // The field order of the format is binding: "31/1/2024" fails under the month-first format
  // instead of being swapped. With '.' as date separator "1.5" is 1 May, and a single number such
  // as "14" is neither date nor time.
  for (const Case& c : cases) {
    TDateTime v = -777;
    EXPECT_EQ(TryLocaleTextToDateTime(c.text, v, *c.fs), c.ok) << c.text;
    if (c.ok) {
      EXPECT_NEAR(v, c.value, 1e-9) << c.text;
    } else {
      // A refused text must leave the caller's variable as it was, even when its date part was
      // valid, as in "1/31/2024 25:00".
      EXPECT_EQ(v, -777) << c.text;
    }
  }
}

// Texts that fit several types show the precedence. "1.5" becomes currency although a double could
// hold it, while "1,234.5000" with its grouping comma becomes a double. "4000000000" is above the
// 32-bit limit of 2147483647 and moves on to Int64.
TEST(IniVariant, TextToValueFirstMatchWins) {
  testing::ScopedFormat format(TFormatSettings::Invariant());
  struct Case {
    const char* text;
    TVarType type;
    std::string asText;
  } cases[] = {
      {"2024-01-31", TVarType::Date, ""},
      {"14:05", TVarType::Date, ""},
      {"1/31/2024", TVarType::Date, ""},
      {"20240131", TVarType::Integer, "20240131"},  // digits alone are a number here
      {"-5", TVarType::Integer, "-5"},
      {"0x10", TVarType::Integer, "16"},
      {"4000000000", TVarType::Int64, "4000000000"},
      {"1.5", TVarType::Currency, "1.5"},
      {"1e300", TVarType::Double, "1E300"},
      {"1,234.5000", TVarType::Double, "1234.5"},
      {"True", TVarType::Boolean, "True"},
      {"hello", TVarType::String, "hello"},
      {"", TVarType::String, ""},
  };
  for (const Case& c : cases) {
    Variant v = IniTextToVariant(c.text);
    EXPECT_EQ(v.Type(), c.type) << c.text << " gave " << v.TypeName();
    // An empty asText means the text is not compared, as for the dates, whose type alone is
    // checked in this loop.
    if (!c.asText.empty()) {
      EXPECT_EQ(v.AsString(), c.asText) << c.text;
    }
  }
  EXPECT_DOUBLE_EQ(IniTextToVariant("2024-01-31").AsDouble(), EncodeDate(2024, 1, 31));
}

}  // namespace
}  // namespace zenta
