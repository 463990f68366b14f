/*
 * Turns a system-clock time point into RFC 3339 text in UTC or local time, or into a local
 * strftime string. Each public function splits the point into whole seconds and a non-negative
 * nanosecond part. It then breaks the seconds into calendar fields with the reentrant gmtime_r or
 * localtime_r. The RFC 3339 forms share one formatter, which adds the shortest exact fraction and
 * a signed hours:minutes offset.
 */
#include "core/time_stamp.h"

#include <fmt/format.h>

namespace core {

namespace {

// Uses the shortest of 3, 6 or 9 digits that loses nothing: 250000000 ns gives ".250", 250000 ns
// gives ".000250", and zero gives no fraction at all.
std::string fraction(long nanos) {
  if (nanos == 0) return {};
  if (nanos % 1000000 == 0) return fmt::format(".{:03}", nanos / 1000000);
  if (nanos % 1000 == 0) return fmt::format(".{:06}", nanos / 1000);
  return fmt::format(".{:09}", nanos);
}

// Splits a time point into whole seconds and nanoseconds (nanoseconds always non-negative).
void split(SystemTime t, time_t& secs, long& nanos) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  secs = static_cast<time_t>(ns / 1000000000);
  nanos = static_cast<long>(ns % 1000000000);
  // Integer division truncates toward zero, so points before the epoch leave a negative remainder:
  // -0.25 s is -250000000 ns, which first splits into 0 and -250000000 and is corrected to -1 and
  // 750000000.
  if (nanos < 0) {
    nanos += 1000000000;
    secs -= 1;
  }
}

std::string format_tm(const std::tm& tm, long nanos, long offset_seconds) {
  char sign = offset_seconds < 0 ? '-' : '+';
  // The offset is printed as its magnitude after the sign: -19800 seconds gives off 19800,
  // 19800/3600 = 5 and (19800%3600)/60 = 30, so "-05:30".
  long off = offset_seconds < 0 ? -offset_seconds : offset_seconds;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, fraction(nanos), sign, off / 3600,
                     (off % 3600) / 60);
}

}  // namespace

std::string utc_to_rfc3339(SystemTime t) {
  time_t secs;
  long nanos;
  split(t, secs, nanos);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return format_tm(tm, nanos, 0);
}

std::string utc_now_rfc3339() { return utc_to_rfc3339(std::chrono::system_clock::now()); }

std::string datetime_to_rfc3339(SystemTime t) {
  time_t secs;
  long nanos;
  split(t, secs, nanos);
  std::tm tm{};
  localtime_r(&secs, &tm);
  // tm_gmtoff holds the local offset east of UTC in seconds for that instant, daylight saving
  // included.
  return format_tm(tm, nanos, tm.tm_gmtoff);
}

std::string local_now_rfc3339() { return datetime_to_rfc3339(std::chrono::system_clock::now()); }

std::string local_strftime(SystemTime t, const char* format) {
  time_t secs;
  long nanos;
  split(t, secs, nanos);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[128];
  // strftime answers 0 when the result does not fit in the 128 bytes, so an over-long result comes
  // back as an empty string.
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

}  // namespace core
