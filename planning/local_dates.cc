/*
 * Converts between calendar dates and day counts from 1970-01-01, reads the local date of a clock
 * time, and writes and strictly parses year-month-day text. The parser works on one string_view,
 * and number, literal and skip_space each consume from its front, so the order of their calls is
 * the order of the fields.
 */
#include "planning/local_dates.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

namespace planning {

namespace {

constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kTooShort = "premature end of input";
constexpr const char* kTooLong = "trailing input";
constexpr const char* kOutOfRange = "input is out of range";
// The widest year the date type holds.
constexpr int64_t kMaxYear = 262143;

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12; parse_date checks the month before calling this.
unsigned days_in_month(int64_t y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Up to max_digits decimal digits (at least one).
core::Result<int64_t> number(std::string_view& s, size_t max_digits) {
  if (s.empty()) return core::fail(kTooShort);
  size_t n = 0;
  int64_t v = 0;
  while (n < s.size() && n < max_digits && s[n] >= '0' && s[n] <= '9') {
    // Stops before v * 10 + 9 could pass INT64_MAX; only a signed year, read with no digit limit,
    // can get this long.
    if (v > (INT64_MAX - 9) / 10) return core::fail(kOutOfRange);
    v = v * 10 + (s[n] - '0');
    ++n;
  }
  // A non-digit at the front counts as invalid characters, while empty input was already reported
  // as a premature end.
  if (n == 0) return core::fail(kInvalid);
  s.remove_prefix(n);
  return v;
}

void skip_space(std::string_view& s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
}

core::Status literal(std::string_view& s, char c) {
  if (s.empty()) return core::fail(kTooShort);
  if (s.front() != c) return core::fail(kInvalid);
  s.remove_prefix(1);
  return {};
}

}  // namespace

core::SystemTime system_now() { return std::chrono::system_clock::now(); }

int64_t days_from_civil(const CivilDate& date) {
  int64_t y = date.year - (date.month <= 2 ? 1 : 0);
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  // Months count from March, so February's leap day falls last in the shifted year. Tracing
  // 1970-01-01 gives y 1969, era 4, yoe 369, mp 10, doy 306 and doe 135080, and 4 * 146097 +
  // 135080 - 719468 = 0.
  int64_t mp = (date.month + 9) % 12;
  int64_t doy = (153 * mp + 2) / 5 + date.day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(int64_t z) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return CivilDate{yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

CivilDate local_date(core::SystemTime t) {
  time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return CivilDate{tm.tm_year + 1900LL, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday)};
}

std::string format_date(const CivilDate& d) {
  if (d.year >= 0 && d.year <= 9999) return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
  // Years outside 0 to 9999 carry a sign: 10000 gives "+10000-01-01" and -1 gives "-1-01-01".
  return fmt::format("{:+}-{:02}-{:02}", d.year, d.month, d.day);
}

unsigned days_since_monday(const CivilDate& date) {
  // 1970-01-01 was a Thursday (3 days after Monday).
  int64_t days = days_from_civil(date) + 3;
  // Adding 7 before the second modulo keeps negative day counts in range: 1969-12-31 gives -1 + 3
  // = 2, a Wednesday.
  return static_cast<unsigned>(((days % 7) + 7) % 7);
}

core::Result<CivilDate> parse_date(std::string_view s) {
  // The year: an explicit sign allows any width, otherwise up to four digits.
  skip_space(s);
  int64_t year;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    bool negative = s.front() == '-';
    s.remove_prefix(1);
    auto v = number(s, SIZE_MAX);
    if (!v) return core::fail(v.error());
    year = negative ? -*v : *v;
  } else {
    // Without a sign, at most four digits are read, so "20231-01-01" stops after 2023 and fails on
    // the literal '-'.
    auto v = number(s, 4);
    if (!v) return core::fail(v.error());
    year = *v;
  }
  if (auto st = literal(s, '-'); !st) return core::fail(st.error());
  // Spaces are skipped only before the year, month and day; none may follow the day or come before
  // a dash.
  skip_space(s);
  auto month = number(s, 2);
  if (!month) return core::fail(month.error());
  if (*month < 1 || *month > 12) return core::fail(kOutOfRange);
  if (auto st = literal(s, '-'); !st) return core::fail(st.error());
  skip_space(s);
  auto day = number(s, 2);
  if (!day) return core::fail(day.error());
  if (*day < 1 || *day > 31) return core::fail(kOutOfRange);
  if (!s.empty()) return core::fail(kTooLong);
  // The checks run in this order: month, day 1 to 31, trailing text, year, then the month's
  // length, so "2023-02-29" fails only on the last one.
  if (year < -kMaxYear || year > kMaxYear) return core::fail(kOutOfRange);
  if (static_cast<unsigned>(*day) > days_in_month(year, static_cast<unsigned>(*month))) return core::fail(kOutOfRange);
  return CivilDate{year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)};
}

}  // namespace planning
