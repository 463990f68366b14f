/*
 * Parses a fixed-layout RFC 3339 date-time into nanoseconds since the Unix epoch in a 128-bit
 * integer. Every field's digits and range are checked first, including the day against its month
 * and leap year. The date then becomes a day count through days_from_civil, and the time and
 * offset are added in seconds before scaling.
 */
#include "safety/rfc3339_parse.h"

#include <cstdint>

namespace safety {

namespace {

// Needs exactly `count` digits starting at `pos`; text that ends early fails without being read
// past its end.
bool digits(std::string_view s, size_t pos, size_t count, int64_t& out) {
  if (pos + count > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

// Example: 2000 and 2024 are leap years, 1900 is not.
bool leap_year(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int64_t days_in_month(int64_t y, int64_t m) {
  static const int64_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : days[m - 1];
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian calendar).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  // Counting from March puts January and February at the end of the year before, so the leap day
  // falls last. Check with 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080.
  // 4·146097 + 135080 − 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<__int128> parse_rfc3339_nanos(std::string_view s) {
  int64_t year, month, day, hour, minute, second;
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day))
    return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (!digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second))
    return std::nullopt;
  // Seconds may reach 60 for a leap second. Day limits follow the month, so 2023-02-29 fails and
  // 2024-02-29 passes.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 60)
    return std::nullopt;
  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    // The first fraction digit is worth 10^8 ns: ".5" gives 500000000. After nine digits the scale
    // is 0, so later digits add nothing.
    int64_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;  // digits past the ninth are dropped
      scale /= 10;
      ++pos;
    }
    // A dot with no digits after it fails.
    if (pos == start) return std::nullopt;
  }
  // An offset or Z is required; text ending right after the seconds fails.
  if (pos >= s.size()) return std::nullopt;
  int64_t offset_seconds = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int64_t oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59)
      return std::nullopt;
    // Example: "+05:30" gives 19800 s, subtracted below, so 12:00+05:30 becomes 06:30 UTC.
    offset_seconds = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // A leap second (":60") is the last second of its minute stretched by one more second.
  __int128 secs = static_cast<__int128>(days_from_civil(year, month, day)) * 86400 + hour * 3600 + minute * 60 +
                  second - offset_seconds;
  return secs * 1000000000 + nanos;
}

}  // namespace safety
