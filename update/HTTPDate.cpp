/*
 * Turns the date text of an HTTP header into local time by judging each token by its shape, not
 * its place, so one loop reads several layouts. The helpers each test one kind of token and say
 * whether it fits; HTTPDateToDateTime asks them in a fixed order and collects the fields. Only a
 * complete set is encoded, moved to UTC by the zone and converted to local time; anything less
 * gives 0.
 */
#include "update/HTTPDate.h"

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/SysUtils.h"

namespace zenta {

namespace {

// The colon lies between two of the ranges and so is no delimiter: "07:28:00" stays one token,
// while "21-Oct-15" falls into three.
bool IsDelimiter(unsigned char c) {
  return c == '\t' || (c >= ' ' && c <= '/') || (c >= ';' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Needs digits only; the callers check that first and pass at most four, so the int cannot
// overflow.
int Number(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// Offset in minutes to add to the written time to reach UTC.
bool ReadZone(std::string_view t, int& offsetMinutes) {
  if (t.size() < 3) return false;
  std::string_view name = t.substr(0, 3);
  if (name != "GMT" && name != "UTC") return false;
  std::string_view rest = t.substr(3);
  offsetMinutes = 0;
  if (rest.empty()) return true;
  int sign;
  if (rest[0] == '+') {
    sign = -1;
    rest.remove_prefix(1);
  } else if (rest[0] == '-') {
    sign = 1;
    rest.remove_prefix(1);
  } else if (rest.substr(0, 3) == "\xE2\x88\x92") {  // U+2212 minus sign
    sign = 1;
    rest.remove_prefix(3);
  } else {
    return false;
  }
  if (rest.size() < 2 || !AllDigits(rest.substr(0, 2))) return false;
  int hours = Number(rest.substr(0, 2));
  int minutes = 0;
  rest.remove_prefix(2);
  if (!rest.empty()) {
    if (rest.size() != 3 || rest[0] != ':' || !AllDigits(rest.substr(1))) return false;
    minutes = Number(rest.substr(1));
  }
  // "GMT" with the U+2212 sign and "05:00" gives 1 * (5 * 60 + 0) = 300, so 02:00 there is 07:00
  // UTC.
  offsetMinutes = sign * (hours * 60 + minutes);
  return true;
}

bool ReadTime(std::string_view t, int& h, int& m, int& s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= t.size(); ++i) {
    if (i == t.size() || t[i] == ':') {
      parts.push_back(t.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.size() != 3) return false;
  const int limits[3] = {23, 59, 59};
  int values[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    std::string_view p = parts[i];
    if (p.size() < 1 || p.size() > 2) continue;
    if (!AllDigits(p)) return false;
    values[i] = Number(p);
    if (values[i] > limits[i]) return false;
  }
  h = values[0];
  m = values[1];
  s = values[2];
  return true;
}

int ReadMonth(std::string_view t) {
  static const char* const names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (t.size() != 3) return 0;
  for (int i = 0; i < 12; ++i)
    if (SameText(t, names[i])) return i + 1;
  return 0;
}

int ReadYear(std::string_view t) {
  if (!AllDigits(t)) return 0;
  if (t.size() == 2) {
    int y = Number(t);
    return y >= 70 ? 1900 + y : 2000 + y;
  }
  if (t.size() == 4) {
    int y = Number(t);
    return y > 1600 ? y : 0;
  }
  return 0;
}

}  // namespace

TDateTime HTTPDateToDateTime(std::string_view Text) {
  int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, zone = 0;
  bool haveTime = false, haveZone = false;
  size_t i = 0;
  while (i < Text.size()) {
    while (i < Text.size() && IsDelimiter(static_cast<unsigned char>(Text[i]))) ++i;
    size_t start = i;
    while (i < Text.size() && !IsDelimiter(static_cast<unsigned char>(Text[i]))) ++i;
    if (start == i) break;
    std::string_view t = Text.substr(start, i - start);
    // A two-digit token can fit both day and year: in "21-Oct-15" the 21 also reads as 2021, but
    // the day test comes first, and 15 becomes the year 2015 because the day is then taken.
    int m = ReadMonth(t), y = ReadYear(t);
    // In "Wed, 21 Oct 2015 07:28:00 GMT" this ends the loop at GMT with zone still 0, which means
    // UTC as well.
    if (day && month && year && haveTime && !m && !y) break;
    int offset;
    int h, mi, s;
    if (ReadZone(t, offset)) {
      zone = offset;
      haveZone = true;
    } else if (ReadTime(t, h, mi, s)) {
      hour = h;
      minute = mi;
      second = s;
      haveTime = true;
    } else if (!day && (t.size() == 1 || t.size() == 2) && AllDigits(t) && Number(t) >= 1 &&
               Number(t) <= 31) {
      day = Number(t);
    } else if (m) {
      month = m;
    } else if (y) {
      year = y;
    }
  }
  if (!(day && month && year && haveTime)) return 0;
  TDateTime date, time;
  if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, minute, second, 0, time))
    return 0;
  // Days since 1970-01-01 of the UTC moment.
  TDateTime utc = date + time + (haveZone ? zone / 1440.0 : 0.0);
  // 25569 is the day number of 1970-01-01. The cast below cuts toward zero, so half a second is
  // added first: 1445412479.9999 becomes 1445412480.
  double unixSeconds = (utc - 25569.0) * 86400.0;
  return FromUnixTime(
      static_cast<int64_t>(unixSeconds < 0 ? unixSeconds - 0.5 : unixSeconds + 0.5));
}

}  // namespace zenta
