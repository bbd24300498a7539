/*
 * Checks the core text and time helpers against literal expected values: formatting, number and
 * name parsing, path and UTF-16 helpers, Win32 error texts, the day-count calendar and
 * locale-driven patterns. Small case tables carry the parsing edge cases, and the calendar is
 * checked by encoding dates and decoding them again. The clock and the boolean word lists are set
 * through free functions and outlast a test, so the tests that change them set them again before
 * they end.
 */
#include <gtest/gtest.h>

#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Format.h"
#include "platform/core/LocaleFormat.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Win32Error.h"

using namespace zenta;

TEST(Format, SystemTexts) {
  EXPECT_EQ(Format("Service \"%s\" failed to install with error: \"%s\"", "Svc", "x"),
            "Service \"Svc\" failed to install with error: \"x\"");
  // The minus sign pads on the right: "/INSTALL" has 8 characters, so 12 spaces fill the 20
  // columns.
  EXPECT_EQ(Format("%-20s:kurulumunu yapar", "/INSTALL"), "/INSTALL            :kurulumunu yapar");
  EXPECT_EQ(Format("%-5s|", "longer than five"), "longer than five|");  // never cut
  // Both %x and %X give upper-case digits: 255 is FF and 3054 is BEE.
  EXPECT_EQ(Format("%d %u %x %X %%", -5, 7u, 255, 3054), "-5 7 FF BEE %");
  EXPECT_EQ(Format("Event:%8d%s", 39, "msg"), "Event:      39msg");
  // A precision on %d pads with zeros. The double nearest 1.005 lies slightly below it, so two
  // decimals give 1.00, not 1.01.
  EXPECT_EQ(Format("%.3d|%.2f", 7, 1.005), "007|1.00");
  // A wrong argument type and a missing argument are both errors that throw, unlike C's printf,
  // where they are undefined.
  EXPECT_THROW(Format("%d", "text"), EConvertError);
  EXPECT_THROW(Format("%s %s", "one"), EConvertError);
}

TEST(SysUtils, IntegersAndNames) {
  int32_t v = 0;
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  };
  // Blanks may lead but not trail. Hex may fill all 32 bits, so 0xFFFFFFFF reads as -1, while
  // decimal 2147483648, one above the int32_t maximum, is refused.
  for (Case c : {Case{"42", true, 42},
                 {"  -7", true, -7},
                 {"0x1F", true, 31},
                 {"$ff", true, 255},
                 {"0xFFFFFFFF", true, -1},
                 {"12a", false, 0},
                 {"", false, 0},
                 {"2147483648", false, 0},
                 {"42 ", false, 0}}) {
    EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << c.text;
    // The value column counts only where parsing succeeds; the zeros in the failing rows are
    // fillers.
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  EXPECT_TRUE(IsValidIdent("_Svc2"));
  EXPECT_FALSE(IsValidIdent("2x_Svc"));
  EXPECT_FALSE(IsValidIdent("a-b"));
  EXPECT_TRUE(SameText("ZentaDesktopClientWService", "zentadesktopclientwservice"));
  EXPECT_EQ(Trim(" \t x y \r\n"), "x y");
  EXPECT_EQ(ExtractFilePath("C:\\Data\\a.ini"), "C:\\Data\\");
  EXPECT_EQ(ExtractFileName("/opt/zenta/ZentaClientService"), "ZentaClientService");
  // The dot belongs to the directory, so "c" has no extension and the new one is appended.
  EXPECT_EQ(ChangeFileExt("/a.b/c", ".INI"), "/a.b/c.INI");
  // Counts UTF-16 units, not bytes: each dotless i takes two bytes in UTF-8 but one unit here.
  EXPECT_EQ(Utf16Length("Kullanıcı"), 9u);
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("Yazılımevi 😀")), "Yazılımevi 😀");
}

TEST(SysUtils, Win32Texts) {
  EXPECT_EQ(SysErrorMessage(1073), "The specified service already exists.");
  EXPECT_EQ(SysErrorMessage(1060), "The specified service does not exist as an installed service.");
  EXPECT_EQ(Win32ErrorFromErrno(ENOENT), 2u);
}

TEST(DateTime, CalendarRoundTrip) {
  // Day 0 is 1899-12-30, which puts 1900-01-01 at 2; earlier dates count down below zero.
  EXPECT_DOUBLE_EQ(EncodeDate(1899, 12, 30), 0);
  EXPECT_DOUBLE_EQ(EncodeDate(1900, 1, 1), NullDate);
  EXPECT_DOUBLE_EQ(EncodeDate(100, 1, 1), -657434.0);
  // The last millisecond of a leap day: rounding the day fraction up would carry the date into 1
  // March.
  TCalendarValue in{2024, 2, 29, 23, 59, 59, 999};
  TCalendarValue out = DecodeDateTime(EncodeDateTime(in));
  EXPECT_EQ(out.Year, 2024);
  EXPECT_EQ(out.Month, 2);
  EXPECT_EQ(out.Day, 29);
  EXPECT_EQ(out.Hour, 23);
  EXPECT_EQ(out.Second, 59);
  EXPECT_EQ(out.MilliSecond, 999);
  TDateTime v;
  EXPECT_FALSE(TryEncodeDate(2023, 2, 29, v));
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, v));
  // Sunday counts as 1, so Tuesday is 3.
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 10, 1)), 3);  // a Tuesday
  // Local time through the system clock and back, to the millisecond.
  TDateTime t = EncodeDateTime({2024, 10, 1, 12, 30, 5, 123});
  EXPECT_NEAR(FromTimePoint(ToTimePoint(t)), t, 1.0 / MSecsPerDay);
}

TEST(DateTime, EveryDayOfTheCalendarDecodesToItsDate) {
  // Both signs of the day count: before 1899-12-30 the time of day is negative.
  int failures = 0;
  // The failure limit is looked at between years, so the year that reaches it still runs to its
  // end.
  for (int y = 1; y <= 9999 && failures < 5; ++y)
    for (int m = 1; m <= 12; ++m)
      for (int d = 1; d <= DaysInMonth(y, m); ++d) {
        // Each time field gets a different value, so swapped fields would show.
        TCalendarValue in{y, m, d, 6, 7, 8, 9};
        TCalendarValue out = DecodeDateTime(EncodeDateTime(in));
        if (out.Year != y || out.Month != m || out.Day != d || out.Hour != 6 || out.Minute != 7 ||
            out.Second != 8 || out.MilliSecond != 9) {
          ADD_FAILURE() << y << "-" << m << "-" << d << " read back as " << out.Year << "-"
                        << out.Month << "-" << out.Day;
          ++failures;
        }
      }
}

TEST(DateTime, InjectedClock) {
  struct Fixed : IClock {
    // The whole part is the day and the fraction the time of day: .5 is noon, which Date() must
    // drop.
    TDateTime Now() const override { return 45000.5; }
  };
  SetClock(std::make_shared<Fixed>());
  EXPECT_DOUBLE_EQ(Now(), 45000.5);
  EXPECT_DOUBLE_EQ(Date(), 45000.0);
  SetClock(nullptr);
  EXPECT_GT(Now(), 45000.0);
}

TEST(LocaleFormat, PatternsAndNumbers) {
  TFormatSettings fs = TFormatSettings::Invariant();
  TDateTime v = EncodeDateTime({2024, 10, 1, 14, 30, 5, 123});
  EXPECT_EQ(FormatDateTime("yyyymmddhhnn", v, fs), "202410011430");
  // Letter case is ignored, and mm depends on its place: the month after the year, but the minutes
  // after the hours, here 10 and then 30.
  EXPECT_EQ(FormatDateTime("YYYY-MM-DD HH:MM:SS:ZZZ", v, fs), "2024-10-01 14:30:05:123");
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd'T'hh:nn", v, fs), "2024-10-01T14:30");
  // The am/pm mark turns the hour into a 12-hour one: 14 becomes 2.
  EXPECT_EQ(FormatDateTime("h:nn am/pm ddd mmm", v, fs), "2:30 pm Tue Oct");
  // In a pattern, ':' and '/' stand for these separators, so "dd/mm hh:nn" gives "01-10 14.30".
  fs.TimeSeparator = '.';
  fs.DateSeparator = '-';
  EXPECT_EQ(FormatDateTime("dd/mm hh:nn", v, fs), "01-10 14.30");

  fs = TFormatSettings::Invariant();
  fs.DecimalSeparator = ',';
  fs.ThousandSeparator = '.';
  double d = 0;
  EXPECT_TRUE(TryStrToFloat("1234,5", d, fs));
  EXPECT_DOUBLE_EQ(d, 1234.5);
  // Grouping is for output only: the thousand separator is refused when reading, even where it is
  // in the right place.
  EXPECT_FALSE(TryStrToFloat("1.234,5", d, fs));
  EXPECT_EQ(FloatToStr(1234.5, fs), "1234,5");
  EXPECT_EQ(FormatFloatThousands(1234.5, 4, TFormatSettings::Invariant()), "1,234.5000");
  EXPECT_EQ(FormatFloatThousands(-1234567.25, 2, fs), "-1.234.567,25");
}

TEST(LocaleFormat, BooleanWords) {
  bool b = false;
  EXPECT_TRUE(TryStrToBool("true", b) && b);
  EXPECT_TRUE(TryStrToBool("0", b) && !b);
  EXPECT_TRUE(TryStrToBool("-3", b) && b);
  EXPECT_FALSE(TryStrToBool("yes", b));
  // Matching ignores case, and the first word of each list is the one BoolToStr writes.
  SetBoolStrs({"True", "OK", "YES", "1"}, {"False", "CANCEL", "NO", "0"});
  EXPECT_TRUE(TryStrToBool("yes", b) && b);
  EXPECT_TRUE(TryStrToBool("Cancel", b) && !b);
  EXPECT_FALSE(TryStrToBool("maybe", b));
  EXPECT_EQ(BoolToStr(true), "True");
  EXPECT_EQ(BoolToStr(true, false), "-1");
  // Back to one word each, so that "yes" and "Cancel" do not stay valid for later tests.
  SetBoolStrs({"True"}, {"False"});
}
