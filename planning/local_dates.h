#pragma once
// Calendar dates of the writing statistics: local dates written "%Y-%m-%d", day arithmetic,
// and a strict reader of that form with the date parser's texts.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/time_stamp.h"

namespace planning {

// Where "now" comes from; the commands use the system clock, tests pass a fixed one.
using Clock = std::function<core::SystemTime()>;
core::SystemTime system_now();

struct CivilDate {
  int64_t year = 1970;
  unsigned month = 1;
  unsigned day = 1;
};

// Days since 1970-01-01 and back.
int64_t days_from_civil(const CivilDate& date);
CivilDate civil_from_days(int64_t days);

CivilDate local_date(core::SystemTime t);
// "%Y-%m-%d", the year padded to four digits.
std::string format_date(const CivilDate& date);
// Monday 0 ... Sunday 6.
unsigned days_since_monday(const CivilDate& date);

// Reads "%Y-%m-%d"; failures: "input contains invalid characters", "premature end of input",
// "trailing input", "input is out of range".
core::Result<CivilDate> parse_date(std::string_view text);

}  // namespace planning
