#pragma once
// The writer's daily output: one statistics row per local date, added to by record_writing,
// read back as every day, totals with the streak, this week and this month.
#include <cstdint>

#include "core/json_write.h"
#include "core/result.h"
#include "planning/local_dates.h"

namespace planning {

core::Status record_writing(int32_t word_count, int32_t duration);
// Every row, newest date first.
core::Result<core::ojson> get_statistics();
// total_words, total_days, streak, today_words, today_duration.
core::Result<core::ojson> get_total_stats();
// Seven {date, words}, Monday to Sunday of the current week.
core::Result<core::ojson> get_weekly_stats();
// The rows from the first day of the current month on, oldest first.
core::Result<core::ojson> get_monthly_stats();

// The same, with "now" read from the given clock.
core::Status record_writing_at(const Clock& clock, int32_t word_count, int32_t duration);
core::Result<core::ojson> get_total_stats_at(const Clock& clock);
core::Result<core::ojson> get_weekly_stats_at(const Clock& clock);
core::Result<core::ojson> get_monthly_stats_at(const Clock& clock);

}  // namespace planning
