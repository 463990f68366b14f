// Writing statistics in local dates, with a fixed time zone and an injected clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "planning/local_dates.h"
#include "planning/statistics.h"
#include "tests/planning/planning_fixture.h"

namespace {

using core::json;
using planning_testing::PlanningTest;

// Sets TZ for one test and puts the old value back afterwards.
class ZoneGuard {
 public:
  // Copies the old TZ into a string before calling setenv, because the pointer getenv returned may
  // be overwritten by the later setenv.
  explicit ZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // Calls tzset again after restoring, so mktime in later tests uses the restored zone rather than
  // this test's one.
  ~ZoneGuard() {
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  // Empty when TZ was unset, so the destructor unsets it rather than setting some value.
  std::optional<std::string> old_;
};

// mktime reads the fields in the current TZ, so under "CST-8" (UTC+8) the time 2024-03-13 10:00
// becomes 02:00 UTC. tm_isdst = -1 lets mktime decide whether daylight saving applies, which the
// short-day test relies on.
core::SystemTime local_time(int y, int mo, int d, int h, int mi) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// Each call of the returned clock yields the same instant, so "today" stays fixed for the whole
// test.
planning::Clock fixed(core::SystemTime t) {
  return [t] { return t; };
}

// zone_ is declared before wednesday_, so TZ is already set when local_time runs. Members are
// built in declaration order, and swapping them would compute Wednesday in the outer zone.
class StatisticsTest : public PlanningTest {
 protected:
  ZoneGuard zone_{"CST-8"};
  // Wednesday 2024-03-13, 10:00 local.
  planning::Clock wednesday_ = fixed(local_time(2024, 3, 13, 10, 0));

  // Writes chapters 0 and created_at 'c', and builds the id from the date.
  void seed(const std::string& date, int64_t words, int64_t duration = 0) {
    sql("INSERT INTO statistics (id, date, word_count, duration, chapters, created_at) VALUES ('id-" + date + "', '" +
        date + "', " + std::to_string(words) + ", " + std::to_string(duration) + ", 0, 'c')");
  }
  // Round-trips the result through compact text so fields can be indexed. On failure it records
  // the error and returns a null json.
  json totals(const planning::Clock& clock) {
    auto r = planning::get_total_stats_at(clock);
    EXPECT_TRUE(r.has_value()) << r.error();
    return r ? json::parse(core::to_compact(*r)) : json();
  }
};

// Checks that writes on one local date accumulate: 100 - 10 = 90 words and 30 + 5 = 35 duration. A
// write at 00:01 the next day opens a new row stamped with the +08:00 offset, and rows come back
// newest first.
TEST_F(StatisticsTest, RecordWritingAddsToTodaysRowAndStartsANewOneNextDay) {
  ASSERT_TRUE(planning::record_writing_at(wednesday_, 100, 30));
  ASSERT_TRUE(planning::record_writing_at(fixed(local_time(2024, 3, 13, 23, 59)), -10, 5));
  ASSERT_TRUE(planning::record_writing_at(fixed(local_time(2024, 3, 14, 0, 1)), 7, 1));
  json rows = harness_.ok("get_statistics");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["date"], "2024-03-14");
  EXPECT_EQ(rows[0]["word_count"], 7);
  EXPECT_EQ(rows[0]["created_at"], "2024-03-14T00:01:00+08:00");
  EXPECT_EQ(rows[1]["date"], "2024-03-13");
  EXPECT_EQ(rows[1]["word_count"], 90);
  EXPECT_EQ(rows[1]["duration"], 35);
  EXPECT_EQ(rows[1]["chapters"], 0);
  std::string id = rows[0]["id"];
  const std::string head = R"([{"id":")" + id + R"(","date":"2024-03-14","word_count":7,"duration":1,"chapters":0,)" +
                           R"("created_at":"2024-03-14T00:01:00+08:00"},{")";
  // Compares raw text, so this also fixes the key order the front end sees.
  EXPECT_EQ(answer("get_statistics").substr(0, head.size()), head);
  // Through the command table, with today's real date.
  EXPECT_EQ(answer("record_writing", {{"wordCount", 3}, {"duration", 2}}), "null");
  // A fractional count is rejected during argument decoding, before any row is touched.
  EXPECT_EQ(harness_.err("record_writing", {{"wordCount", 1.5}, {"duration", 2}}),
            "invalid args `wordCount` for command `record_writing`: invalid type: floating point `1.5`, expected i32");
}

// Wednesday 2024-03-13 is today throughout. In the second case, 13 and 12 count but the gap at 11
// stops the walk. The third case starts from yesterday. A lone row two days back gives 0. A
// future-dated row gives 0 even though today has words.
TEST_F(StatisticsTest, StreakStartsTodayOrYesterdayAndCountsConsecutiveWritingDays) {
  struct Case {
    std::vector<std::pair<std::string, int>> rows;
    int streak;
  };
  const Case cases[] = {
      {{}, 0},
      {{{"2024-03-13", 5}, {"2024-03-12", 5}, {"2024-03-10", 5}}, 2},
      {{{"2024-03-12", 5}, {"2024-03-11", 5}}, 2},
      {{{"2024-03-11", 5}}, 0},
      {{{"2024-03-13", 0}, {"2024-03-12", 4}}, 1},  // a zero day does not count
      {{{"2024-03-13", 1}, {"2024-03-12", 0}, {"2024-03-11", 1}}, 1},
      {{{"2024-03-14", 1}, {"2024-03-13", 1}}, 0},  // a row dated after today starts nothing
  };
  for (const auto& c : cases) {
    sql("DELETE FROM statistics");
    for (const auto& [date, words] : c.rows) seed(date, words);
    EXPECT_EQ(totals(wednesday_)["streak"], c.streak) << c.rows.size() << " rows, first "
                                                      << (c.rows.empty() ? "" : c.rows[0].first);
  }
  // Across a month end in a leap year.
  sql("DELETE FROM statistics");
  // 03-01, 02-29 and 02-28 are consecutive in a leap year, giving 3, and the missing 02-27 stops
  // the walk before 02-26.
  for (const char* date : {"2024-03-01", "2024-02-29", "2024-02-28", "2024-02-26"}) seed(date, 1);
  EXPECT_EQ(totals(fixed(local_time(2024, 3, 1, 8, 0)))["streak"], 3);
}

// total_words is 120 + 0 + 30 = 150, while total_days is 2, so the zero-word row is not counted as
// a day. Only today has words near Wednesday, so the streak is 1.
TEST_F(StatisticsTest, TotalsAndTodaysFigures) {
  seed("2024-03-13", 120, 40);
  seed("2024-03-01", 0, 9);
  seed("2024-02-01", 30);
  EXPECT_EQ(core::to_compact(*planning::get_total_stats_at(wednesday_)),
            R"({"total_words":150,"total_days":2,"streak":1,"today_words":120,"today_duration":40})");
  // On 03-20 there is no row for that day or the day before, so today's figures and the streak are
  // all 0.
  json other_day = totals(fixed(local_time(2024, 3, 20, 9, 0)));
  EXPECT_EQ(other_day["today_words"], 0);
  EXPECT_EQ(other_day["today_duration"], 0);
  EXPECT_EQ(other_day["streak"], 0);
  sql("DELETE FROM statistics");
  EXPECT_EQ(answer("get_total_stats"), R"({"total_words":0,"total_days":0,"streak":0,"today_words":0,"today_duration":0})");
}

// One unparsable date fails the whole totals call with the parser's own message.
TEST_F(StatisticsTest, StreakWalkFailsOnADateThatDoesNotParse) {
  seed("2024-03-13", 1);
  seed("2024-03-12x", 1);
  auto r = planning::get_total_stats_at(wednesday_);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "trailing input");
}

// Rows outside Monday 03-11 to Sunday 03-17 are left out, and missing days are filled with 0.
// Clocks at the first minute, midweek and the last minute all produce the same week.
TEST_F(StatisticsTest, WeeklyStatsAreSevenDaysMondayToSunday) {
  seed("2024-03-10", 1);  // the Sunday before
  seed("2024-03-11", 5);
  seed("2024-03-13", 0);
  seed("2024-03-17", 7);
  seed("2024-03-18", 9);  // the Monday after
  const std::string week =
      R"([{"date":"2024-03-11","words":5},{"date":"2024-03-12","words":0},{"date":"2024-03-13","words":0},)"
      R"({"date":"2024-03-14","words":0},{"date":"2024-03-15","words":0},{"date":"2024-03-16","words":0},)"
      R"({"date":"2024-03-17","words":7}])";
  for (auto t : {local_time(2024, 3, 11, 0, 0), local_time(2024, 3, 13, 10, 0), local_time(2024, 3, 17, 23, 59)}) {
    auto r = planning::get_weekly_stats_at(fixed(t));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(core::to_compact(*r), week);
  }
  sql("DELETE FROM statistics");
  // With no rows the command still answers seven zero days.
  json empty = harness_.ok("get_weekly_stats");
  ASSERT_EQ(empty.size(), 7u);
  for (const auto& day : empty) EXPECT_EQ(day["words"], 0);
}

// Here Monday runs 23 hours. Stepping 24 hours back from Tuesday 00:30 would land on Sunday 23:30,
// so these expectations need calendar-day steps. Yesterday's row still yields a streak of 1.
TEST_F(StatisticsTest, CalendarDaysHoldAcrossAShortDay) {
  // Daylight saving starts on Monday 2024-03-11 at 02:00, so that Monday has 23 hours.
  ZoneGuard dst("XST5XDT,M3.2.1,M11.1.0");
  auto tuesday_early = fixed(local_time(2024, 3, 12, 0, 30));
  auto week = planning::get_weekly_stats_at(tuesday_early);
  ASSERT_TRUE(week.has_value());
  EXPECT_EQ((*week)[0]["date"], "2024-03-11");
  EXPECT_EQ((*week)[6]["date"], "2024-03-17");
  seed("2024-03-11", 4);
  EXPECT_EQ(totals(tuesday_early)["streak"], 1);
}

// Rows from the 1st of the clock's month onward are listed, oldest first. February is excluded and
// April is included.
TEST_F(StatisticsTest, MonthlyStatsListTheMonthsRowsOldestFirst) {
  seed("2024-02-29", 3);
  seed("2024-03-05", 8);
  seed("2024-03-01", 0);
  seed("2024-04-02", 2);  // after the month: still answered
  auto r = planning::get_monthly_stats_at(wednesday_);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(core::to_compact(*r),
            R"([{"date":"2024-03-01","words":0},{"date":"2024-03-05","words":8},{"date":"2024-04-02","words":2}])");
  // No row is dated on or after 2024-05-01, so the answer is an empty list.
  EXPECT_EQ(core::to_compact(*planning::get_monthly_stats_at(fixed(local_time(2024, 5, 1, 0, 0)))), "[]");
}

// 4294967296 (2^32) is outside the 32-bit range used by the full list and by record_writing. The
// monthly list reads it as 64-bit and skips only the text row.
TEST_F(StatisticsTest, UnreadableRows) {
  seed("2024-03-12", 5);
  sql("INSERT INTO statistics (id, date, word_count, duration, chapters, created_at) "
      "VALUES ('big', '2024-03-13', 4294967296, 0, 0, 'c')");
  sql("INSERT INTO statistics (id, date, word_count, duration, chapters, created_at) "
      "VALUES ('text', '2024-03-14', 'many', 0, 0, 'c')");
  // The full list fails on one bad row; the period lists leave bad rows out.
  EXPECT_EQ(harness_.err("get_statistics"), "Invalid column type Text at index: 2, name: word_count");
  sql("DELETE FROM statistics WHERE id = 'text'");
  EXPECT_EQ(harness_.err("get_statistics"), "Integer 4294967296 out of range at index 2");
  auto month = planning::get_monthly_stats_at(wednesday_);
  ASSERT_TRUE(month.has_value());
  EXPECT_EQ(month->size(), 2u);  // the 64-bit count reads fine here
  // Adding to today's unreadable row fails like reading it.
  EXPECT_EQ(planning::record_writing_at(wednesday_, 1, 1).error(), "Integer 4294967296 out of range at index 2");
}

// Unpadded fields are accepted. Each error text is the parser's own message for that kind of bad
// input.
TEST(DateParsing, ReadsYearMonthDayWithTheParsersTexts) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: parses
  };
  const Case cases[] = {
      {"2024-03-05", nullptr},
      {"2024-3-5", nullptr},
      {"2024-02-30", "input is out of range"},
      {"2023-02-29", "input is out of range"},
      {"2024-13-01", "input is out of range"},
      {"2024-03", "premature end of input"},
      {"", "premature end of input"},
      {"x024-03-01", "input contains invalid characters"},
      {"2024/03/01", "input contains invalid characters"},
      {"2024-03-01 ", "trailing input"},
  };
  for (const auto& c : cases) {
    auto r = planning::parse_date(c.text);
    if (!c.error) {
      EXPECT_TRUE(r.has_value()) << c.text;
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
  planning::CivilDate d = *planning::parse_date("2024-02-29");
  // The day-number round trip crosses the leap day: 2024-02-29 plus one day formats as 2024-03-01.
  EXPECT_EQ(planning::format_date(planning::civil_from_days(planning::days_from_civil(d) + 1)), "2024-03-01");
}

}  // namespace
