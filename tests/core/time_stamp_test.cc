// RFC 3339 time stamps: UTC for the folder store, local with offset for database rows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>

#include "core/time_stamp.h"

namespace {

using namespace std::chrono;

// Adds the time of day to the date's midnight in UTC, then duration_cast truncates the sum to
// SystemTime's own tick.
core::SystemTime at(year_month_day date, hours h, minutes m, seconds s, nanoseconds ns = nanoseconds(0)) {
  return core::SystemTime(duration_cast<core::SystemTime::duration>(sys_days(date).time_since_epoch() + h + m + s + ns));
}

// Sets TZ for the test's lifetime and restores it afterwards.
class ZoneScope {
 public:
  // Remembers any TZ already set so the destructor can restore it, or unset TZ when there was
  // none; tzset makes each change take effect at once, both here and on restore.
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) {
      old_ = old;
      had_ = true;
    }
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneScope() {
    if (had_) {
      ::setenv("TZ", old_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

// Fraction digits come in groups of three, the shortest group that holds the value exactly: 250ms
// gives .250, 250001us needs six digits, and 120us pads to .000120.
TEST(TimeStamp, UtcFractionDigitsOnlyWhenNeeded) {
  const auto noon = at(2024y / January / 15, 12h, 0min, 0s);
  struct Case {
    nanoseconds extra;
    const char* text;
  };
  const Case cases[] = {
      {0ns, "2024-01-15T12:00:00+00:00"},
      {250ms, "2024-01-15T12:00:00.250+00:00"},
      {250001us, "2024-01-15T12:00:00.250001+00:00"},
      {1ns, "2024-01-15T12:00:00.000000001+00:00"},
      {999999999ns, "2024-01-15T12:00:00.999999999+00:00"},
      {120us, "2024-01-15T12:00:00.000120+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::utc_to_rfc3339(noon + c.extra), c.text);
  // Before the epoch the count is floored to the earlier whole second, so the fraction stays a
  // positive .500.
  EXPECT_EQ(core::utc_to_rfc3339(at(1969y / December / 31, 23h, 59min, 59s, 500ms)), "1969-12-31T23:59:59.500+00:00");
}

TEST(TimeStamp, UtcNowHasTheForm) {
  // Accepts no fraction or exactly 3, 6 or 9 digits, and only the +00:00 offset.
  std::regex form(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.(\d{3}|\d{6}|\d{9}))?\+00:00$)");
  for (int i = 0; i < 20; ++i) {
    auto now = core::utc_now_rfc3339();
    EXPECT_TRUE(std::regex_match(now, form)) << now;
  }
}

TEST(TimeStamp, LocalWithOffset) {
  {
    ZoneScope zone("Asia/Shanghai");
    // 08:30:15 at +08:00 is 00:30:15 UTC.
    const auto base = at(2024y / May / 1, 0h, 30min, 15s);
    EXPECT_EQ(core::datetime_to_rfc3339(base + 120ms), "2024-05-01T08:30:15.120+08:00");
    EXPECT_EQ(core::datetime_to_rfc3339(base), "2024-05-01T08:30:15+08:00");
    EXPECT_EQ(core::datetime_to_rfc3339(base + 120us), "2024-05-01T08:30:15.000120+08:00");
    EXPECT_EQ(core::local_strftime(base, "%Y%m%d_%H%M%S"), "20240501_083015");
    // 16:00 UTC plus eight hours passes midnight, so the local date moves to the next day.
    EXPECT_EQ(core::local_strftime(at(2024y / May / 1, 16h, 0min, 0s), "%Y-%m-%d"), "2024-05-02");
  }
  {
    // POSIX zone strings need no zone database: 3:30 west of UTC, no daylight time.
    ZoneScope zone("<-0330>3:30");
    // POSIX counts offsets west as positive, so local time is UTC minus 3:30 and midnight UTC
    // prints as 20:30 the evening before.
    EXPECT_EQ(core::datetime_to_rfc3339(at(2024y / May / 1, 0h, 0min, 0s)), "2024-04-30T20:30:00-03:30");
  }
  {
    ZoneScope zone("UTC0");
    EXPECT_EQ(core::datetime_to_rfc3339(at(2024y / May / 1, 0h, 0min, 0s, 5ns)), "2024-05-01T00:00:00.000000005+00:00");
  }
}

}  // namespace
