/*
 * Checks the conversion between date-time values and ISO-style text in both directions. The
 * writer, DateTimeToISOText, is driven with flag combinations, locale separators, time zones and
 * out-of-range values; the reader, TryISOTextToDateTime, with tables of accepted and refused
 * texts. A last test feeds the writer's output to the reader and compares the result at the
 * precision the flags kept. Format settings and the TZ variable are process-wide, so the fixture
 * resets the former and ScopedTimeZone restores the latter.
 */
#include "Common/source/v16/DateTimeText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "platform/core/Exceptions.h"
#include "platform/core/LocaleFormat.h"

using namespace zenta;

namespace {

TDateTime DT(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return EncodeDateTime({y, mo, d, h, mi, s, ms});
}
TDateTime T(int h, int mi, int s = 0, int ms = 0) { return EncodeTime(h, mi, s, ms); }

std::string Show(TDateTime v) { return FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", v); }

// Pins the process time zone (a POSIX rule, no zone database needed).
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    const char* old = std::getenv("TZ");
    FHad = old != nullptr;
    // Copied because setenv may invalidate the pointer that getenv returned. FHad keeps an unset
    // TZ apart from one set to an empty text.
    if (FHad) FOld = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (FHad)
      setenv("TZ", FOld.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool FHad;
  std::string FOld;
};

class DateTimeTextTest : public ::testing::Test {
 protected:
  // Without the reset, a test that swaps the time separator would change the texts of the tests
  // after it.
  void SetUp() override { SetFormatSettings(TFormatSettings::Invariant()); }
  void TearDown() override { SetFormatSettings(TFormatSettings::Invariant()); }
  const TDateTime FValue = DT(2024, 10, 1, 14, 30, 5, 123);
};

// The table shows the bits: 1 date, 2 time, 4 seconds, 8 zone, 16 milliseconds, 32 extended form,
// 64 the "T". So 99 is 64+32+2+1 and gives date, "T" and time to the minute. A finer part is
// dropped when the part it depends on is absent, and form bits without date or time give an empty
// text.
TEST_F(DateTimeTextTest, WriterFlagTable) {
  struct Case {
    int flags;
    const char* text;
  };
  const Case cases[] = {
      {99, "2024-10-01T14:30"},
      {1, "20241001"},
      {22, "143005123"},
      {0, "2024-10-01 14:30:05:123"},
      {3, "202410011430"},
      {7, "20241001143005"},
      {23, "20241001143005123"},
      {2, "1430"},
      {33, "2024-10-01"},
      {34, "14:30"},
      {98, "T14:30"},
      {35, "2024-10-01 14:30"},
      {39, "2024-10-01 14:30:05"},
      {55, "2024-10-01 14:30:05.123"},
      {119, "2024-10-01T14:30:05.123"},
      {118, "T14:30:05.123"},
      {19, "202410011430"},  // milliseconds need seconds
      {5, "20241001"},       // seconds need hours and minutes
      {67, "202410011430"},  // "T" belongs to the extended form
      {9, "20241001"},       // a zone needs a time
      {32, ""},
      {64, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DateTimeToISOText(FValue, static_cast<uint8_t>(c.flags)), c.text) << c.flags;
}

// Without flags the value picks the parts: a zero day gives the time alone, a zero time of day
// gives the date alone, otherwise both are written. The value 0 has neither and comes out as
// midnight.
TEST_F(DateTimeTextTest, WriterFlagsZeroFollowsTheValue) {
  EXPECT_EQ(DateTimeToISOText(T(14, 30, 5, 123), 0), "14:30:05:123");
  EXPECT_EQ(DateTimeToISOText(DT(2024, 10, 1), 0), "2024-10-01");
  EXPECT_EQ(DateTimeToISOText(0, 0), "00:00:00:000");
  EXPECT_EQ(DateTimeToISOText(DT(1800, 1, 1, 12), 0), "1800-01-01 12:00:00:000");
}

TEST_F(DateTimeTextTest, WriterUsesTheLocaleTimeSeparator) {
  TFormatSettings fs = TFormatSettings::Invariant();
  fs.TimeSeparator = '.';
  SetFormatSettings(fs);
  // The locale separator also replaces the ":" that flags 0 put before the milliseconds.
  EXPECT_EQ(DateTimeToISOText(FValue, 0), "2024-10-01 14.30.05.123");
  EXPECT_EQ(DateTimeToISOText(FValue, 99), "2024-10-01T14.30");
  EXPECT_EQ(DateTimeToISOText(FValue, 55), "2024-10-01 14.30.05.123");
  EXPECT_EQ(DateTimeToISOText(FValue, 23), "20241001143005123");
  // Such texts are not read back as times.
  TDateTime v = 0;
  EXPECT_FALSE(TryISOTextToDateTime("2024-10-01T14.30", v));
}

TEST_F(DateTimeTextTest, WriterRejectsValuesOutsideTheCalendar) {
  // With 30 December 1899 as day zero, 2958466 is the day after 9999-12-31 and -693594 the day
  // before 0001-01-01, so both ends are probed one day outside.
  for (double v : {std::numeric_limits<double>::quiet_NaN(),
                   std::numeric_limits<double>::infinity(), 1e12, 2958466.0, -693594.0})
    EXPECT_THROW(DateTimeToISOText(v, 0), EConvertError) << v;
  EXPECT_EQ(DateTimeToISOText(DT(9999, 12, 31, 23, 59), 99), "9999-12-31T23:59");
  EXPECT_EQ(DateTimeToISOText(DT(1, 1, 1), 1), "00010101");
}

// A POSIX rule gives the time to add to local time to reach UTC, so its sign is the reverse of the
// ISO one: "XST-3" is written as +03:00. The offset has a colon in the extended form and none in
// the basic one.
TEST_F(DateTimeTextTest, WriterZoneOffsetInIsoSignConvention) {
  {
    ScopedTimeZone tz("XST-3");  // three hours east of Greenwich
    EXPECT_EQ(DateTimeToISOText(FValue, 99 | dtfZone), "2024-10-01T14:30+03:00");
    EXPECT_EQ(DateTimeToISOText(FValue, 3 | dtfZone), "202410011430+0300");
    EXPECT_EQ(DateTimeToISOText(T(14, 30), 34 | dtfZone), "14:30+03:00");
  }
  {
    ScopedTimeZone tz("YST+5:30");
    EXPECT_EQ(DateTimeToISOText(FValue, 99 | dtfZone), "2024-10-01T14:30-05:30");
  }
  {
    ScopedTimeZone tz("UTC0");
    EXPECT_EQ(DateTimeToISOText(FValue, 99 | dtfZone), "2024-10-01T14:30+00:00");
  }
}

struct ReadCase {
  const char* text;
  bool ok;
  TDateTime value;
};

TEST_F(DateTimeTextTest, ReaderAcceptanceTable) {
  // Digits are split from the left, four for the year and two each for month and day. "140509123"
  // is thus 1405-09-12 with "3" as the stray character, and "1430" is a year completed with 1
  // January.
  const ReadCase cases[] = {
      {"20241001", true, DT(2024, 10, 1)},
      {"2024-10-01", true, DT(2024, 10, 1)},
      {"2024", true, DT(2024, 1, 1)},
      {"202410", true, DT(2024, 10, 1)},
      {"20241001T1430", true, DT(2024, 10, 1, 14, 30)},
      {"20241001 1430", true, DT(2024, 10, 1, 14, 30)},
      {"2024-10-01T14:30", true, DT(2024, 10, 1, 14, 30)},
      {"2024-10-01 14:30", true, DT(2024, 10, 1, 14, 30)},
      {"2024-10-01 14:30:05.123", true, DT(2024, 10, 1, 14, 30, 5, 123)},
      {"2024-10-01 14:30:05:123", true, DT(2024, 10, 1, 14, 30, 5, 123)},
      {"2024-10-01T14:30:05", true, DT(2024, 10, 1, 14, 30, 5)},
      {"20241001T143005123", true, DT(2024, 10, 1, 14, 30, 5, 123)},
      {"14:30", true, T(14, 30)},
      {"T14:30", true, T(14, 30)},
      {"T 14:30:05", true, T(14, 30, 5)},
      {"  14:30", true, T(14, 30)},
      // Digits alone are a basic date.
      {"1430", true, DT(1430, 1, 1)},
      {"140509123", true, DT(1405, 9, 12)},
      {"143005123", true, DT(1430, 5, 12)},
      // One stray character after the date is tolerated, two are not.
      {"2024-10-01x", true, DT(2024, 10, 1)},
      {"20241001x", true, DT(2024, 10, 1)},
      {"2024-10-01xy", false, 0},
      {"20241001xy", false, 0},
      // An impossible date makes the text a time: 20:24, the "-" opens an
      // offset that cannot be read.
      {"2024-02-30", true, T(20, 24)},
      {"2024-02-29", true, DT(2024, 2, 29)},
      {"14:30:00Z", false, 0},
      {"31.12.2024", false, 0},
      {"24:00", false, 0},
      {"23:60", false, 0},
      {"12:30:60", false, 0},
      {"12:30:05.1000", false, 0},
      {"", false, 0},
      {"T", false, 0},
      {"-", false, 0},
      {":", false, 0},
      {"2024-10-01T", true, DT(2024, 10, 1)},
      {"2024-10-01T14", true, DT(2024, 10, 1, 14)},
  };
  for (const ReadCase& c : cases) {
    // A start value that no case expects, so a refused text can be shown to leave the output
    // alone.
    TDateTime v = -12345;
    EXPECT_EQ(TryISOTextToDateTime(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.value) << c.text << " gave " << Show(v);
    } else {
      EXPECT_EQ(v, -12345) << c.text << ": output touched";
    }
  }
}

// The offset is added with its own sign: 14:30-03:00 is 870 - 180 = 690 minutes, or 11:30. With a
// date in the text, the shift carries into the neighbouring day.
TEST_F(DateTimeTextTest, ReaderZoneOffsetShiftsByItsMinutes) {
  const ReadCase cases[] = {
      {"14:30-03:00", true, T(11, 30)},
      {"14:30+03:00", true, T(17, 30)},
      {"14:30+0130", true, T(16, 0)},
      {"14:30+03:00:59", true, T(17, 30)},  // only whole minutes count
      {"00:30-01:00", true, T(23, 30)},     // a time alone wraps around midnight
      {"23:30+01:00", true, T(0, 30)},
      {"2024-10-01T14:30-03:00", true, DT(2024, 10, 1, 11, 30)},
      {"2024-10-01T23:30+01:00", true, DT(2024, 10, 2, 0, 30)},
      {"2024-10-01T00:30-01:00", true, DT(2024, 9, 30, 23, 30)},
      {"20241001T1430+0300", true, DT(2024, 10, 1, 17, 30)},
      {"14:30+xx", true, T(14, 30)},  // unreadable offset: ignored
      {"14:30:00Z+01:00", false, 0},
  };
  for (const ReadCase& c : cases) {
    TDateTime v = -1;
    EXPECT_EQ(TryISOTextToDateTime(c.text, v), c.ok) << c.text;
    if (c.ok) {
      // The tolerance of 1e-9 days is about 86 microseconds: room for rounding in the shift, yet
      // far below a millisecond.
      EXPECT_NEAR(v, c.value, 1e-9) << c.text << " gave " << Show(v);
    }
  }
}

TEST_F(DateTimeTextTest, ReaderKeepsDaysBeforeTheEpochApart) {
  TDateTime v = 0;
  ASSERT_TRUE(TryISOTextToDateTime("1800-01-01 12:00", v));
  EXPECT_DOUBLE_EQ(v, DT(1800, 1, 1, 12));
  EXPECT_EQ(Show(v), "1800-01-01 12:00:00.000");
  ASSERT_TRUE(TryISOTextToDateTime("1899-12-29T23:00+02:00", v));
  EXPECT_EQ(Show(v), "1899-12-30 01:00:00.000");
}

TEST_F(DateTimeTextTest, WrittenTextsReadBack) {
  const TDateTime values[] = {FValue,
                              DT(2024, 2, 29, 0, 0, 0, 1),
                              DT(1999, 12, 31, 23, 59, 59, 999),
                              DT(2038, 1, 19, 3, 14, 7, 500),
                              DT(1900, 1, 1, 1, 2, 3, 4),
                              DT(1850, 6, 15, 8, 45, 30, 250)};
  for (TDateTime v : values) {
    const TCalendarValue c = DecodeDateTime(v);
    TDateTime back = 0;
    ASSERT_TRUE(TryISOTextToDateTime(DateTimeToISOText(v, 99), back)) << Show(v);
    // Flags 99 stop at the minute, so the expected value is rebuilt without seconds. For the
    // sample one millisecond past midnight that leaves the bare date.
    EXPECT_DOUBLE_EQ(back, DT(c.Year, c.Month, c.Day, c.Hour, c.Minute)) << Show(v);
    ASSERT_TRUE(TryISOTextToDateTime(DateTimeToISOText(v, 0), back)) << Show(v);
    // The samples all have a date and a time of day, so flags 0 write them down to the millisecond
    // and nothing is lost.
    EXPECT_DOUBLE_EQ(back, v) << Show(v);
    ASSERT_TRUE(TryISOTextToDateTime(DateTimeToISOText(v, 1), back)) << Show(v);
    EXPECT_DOUBLE_EQ(back, DT(c.Year, c.Month, c.Day)) << Show(v);
  }
  // Every combination that writes a date, or an extended time, comes back to
  // the precision its flags carry (zone offsets left out: they shift).
  for (int flags = 1; flags < 128; ++flags) {
    const bool date = flags & dtfDate, time = flags & dtfTime, extended = flags & dtfExtended;
    // This leaves 40 of the 127 values: 32 with a date and 8 with an extended time alone.
    if ((flags & dtfZone) || !(date || (time && extended))) continue;
    // Follows the writer's rule that a finer part needs the coarser one; flags 19 expect no
    // milliseconds although their bit is set.
    const bool secs = time && (flags & dtfSeconds), msecs = secs && (flags & dtfMilliSeconds);
    const TCalendarValue c = DecodeDateTime(FValue);
    const TDateTime expected =
        (date ? DT(c.Year, c.Month, c.Day) : 0) +
        (time ? T(c.Hour, c.Minute, secs ? c.Second : 0, msecs ? c.MilliSecond : 0) : 0);
    const std::string text = DateTimeToISOText(FValue, static_cast<uint8_t>(flags));
    TDateTime back = 0;
    ASSERT_TRUE(TryISOTextToDateTime(text, back)) << flags << ": " << text;
    EXPECT_DOUBLE_EQ(back, expected) << flags << ": " << text;
  }
  // The basic time alone is digits, hence a date: 12 May 1430.
  TDateTime back = 0;
  ASSERT_TRUE(TryISOTextToDateTime(DateTimeToISOText(FValue, 22), back));
  EXPECT_DOUBLE_EQ(back, DT(1430, 5, 12));
}

}  // namespace
