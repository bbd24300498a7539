#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "platform/core/DateTime.h"
#include "update/HTTPDate.h"

using namespace zenta;

namespace {
// The local moment of a UTC calendar time.
TDateTime Utc(int y, int mo, int d, int h, int mi, int s) {
  tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return FromUnixTime(timegm(&t));
}

class HTTPDate : public ::testing::Test {
 protected:
  // A zone away from UTC shows that the result is local time.
  void SetUp() override {
    const char* tz = getenv("TZ");
    FOldTZ = tz ? tz : "";
    FHadTZ = tz != nullptr;
    setenv("TZ", "Europe/Istanbul", 1);
    tzset();
  }
  void TearDown() override {
    if (FHadTZ)
      setenv("TZ", FOldTZ.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::string FOldTZ;
  bool FHadTZ = false;
};
}  // namespace

TEST_F(HTTPDate, ReadsTheHeaderFormsIntoLocalTime) {
  struct Case {
    const char* Text;
    TDateTime Expected;
  } cases[] = {
      {"Wed, 21 Oct 2015 07:28:00 GMT", Utc(2015, 10, 21, 7, 28, 0)},
      {"Wednesday, 21-Oct-15 07:28:00 GMT", Utc(2015, 10, 21, 7, 28, 0)},
      {"Wed Oct 21 07:28:00 2015", Utc(2015, 10, 21, 7, 28, 0)},
      {"Sun, 06 Nov 1994 08:49:37 GMT", Utc(1994, 11, 6, 8, 49, 37)},
      {"6 nov 94 8:9:7", Utc(1994, 11, 6, 8, 9, 7)},
      {"01 Jan 1970 00:00:00 UTC", Utc(1970, 1, 1, 0, 0, 0)},
      {"1 Jan 69 00:00:00", Utc(2069, 1, 1, 0, 0, 0)},
      // A zone before the time is applied: "+" is subtracted.
      {"UTC\xE2\x88\x92"
       "02:30 1 Jan 2020 10:00:00",
       Utc(2020, 1, 1, 12, 30, 0)},
      // A part of another length counts as 0.
      {"1 Jan 2020 10:000:05", Utc(2020, 1, 1, 10, 0, 5)},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(HTTPDateToDateTime(c.Text), c.Expected) << c.Text;
}

TEST_F(HTTPDate, IncompleteOrInvalidTextsGiveZero) {
  const char* cases[] = {"",
                         "Wed, 21 Oct 2015",
                         "21 Oct 07:28:00",
                         "Oct 2015 07:28:00",
                         "31 Feb 2015 07:28:00 GMT",
                         "21 Oct 2015 24:00:00",
                         "21 Oct 2015 07:60:00",
                         "21 Oct 1600 07:00:00",
                         "21 Foo 2015 07:28:00",
                         "32 Oct 2015 07:28:00",
                         "\xff\xfe garbage ::: ,,,"};
  for (const char* c : cases) EXPECT_EQ(HTTPDateToDateTime(c), 0) << c;
}

TEST_F(HTTPDate, StopsAfterACompleteDateAtAnUnknownToken) {
  // The second day would be taken as the year otherwise... it is not read.
  EXPECT_DOUBLE_EQ(HTTPDateToDateTime("21 Oct 2015 07:28:00 extra 1999"),
                   Utc(2015, 10, 21, 7, 28, 0));
  // A year that follows at once is still read, the later one wins.
  EXPECT_DOUBLE_EQ(HTTPDateToDateTime("21 Oct 2015 07:28:00 2016"), Utc(2016, 10, 21, 7, 28, 0));
}
