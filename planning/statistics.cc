/*
 * Keeps one statistics row per local calendar day and reports from it. record_writing_at adds a
 * session's words and duration to today's row, or inserts that row. The read functions build JSON
 * from the same table: every row, totals with a streak, the current Monday-to-Sunday week, and the
 * current month. Each public call opens its own connection. The _at variants compute today from
 * the given Clock, and the plain forms pass system_now.
 */
#include "planning/statistics.h"

#include <fmt/format.h>

#include <map>
#include <string>
#include <vector>

#include "core/ids.h"
#include "planning/database.h"
#include "planning/statement.h"

namespace planning {

using std::string;

namespace {

// The column order fixes the indexes read_entry reads, 0 to 5. WHERE and ORDER BY clauses are
// appended to this text.
constexpr const char* kRowColumns = "SELECT id, date, word_count, duration, chapters, created_at FROM statistics";

// Any unreadable column fails the whole row, and the three counts must fit in int32_t.
core::Result<core::ojson> read_entry(const Statement& row) {
  auto id = row.text(0);
  if (!id) return core::fail(id.error());
  auto date = row.text(1);
  if (!date) return core::fail(date.error());
  auto words = row.int32(2);
  if (!words) return core::fail(words.error());
  auto duration = row.int32(3);
  if (!duration) return core::fail(duration.error());
  auto chapters = row.int32(4);
  if (!chapters) return core::fail(chapters.error());
  auto created_at = row.text(5);
  if (!created_at) return core::fail(created_at.error());
  core::ojson o = core::ojson::object();
  o["id"] = std::move(*id);
  o["date"] = std::move(*date);
  o["word_count"] = *words;
  o["duration"] = *duration;
  o["chapters"] = *chapters;
  o["created_at"] = std::move(*created_at);
  return o;
}

// The first row's first column as a 64-bit integer; an error also when there is no row.
core::Result<int64_t> query_int(const Database& db, const char* sql, const std::optional<string>& param = {}) {
  auto stmt = Statement::prepare(db, sql);
  if (!stmt) return core::fail(stmt.error());
  if (param) {
    if (auto st = stmt->bind(1, *param); !st) return core::fail(st.error());
  }
  auto row = stmt->step();
  if (!row) return core::fail(row.error());
  // Aggregate queries always give a row. The today queries give none when today has no row, and
  // that case lands here.
  if (!*row) return core::fail("Query returned no rows");
  return stmt->int64(0);
}

// The (date, words) rows from `first` on; rows that cannot be read are left out.
core::Result<std::vector<std::pair<string, int64_t>>> period_rows(const Database& db, const string& first) {
  auto stmt = Statement::prepare(db, "SELECT date, word_count FROM statistics WHERE date >= ? ORDER BY date ASC");
  if (!stmt) return core::fail(stmt.error());
  if (auto st = stmt->bind(1, first); !st) return core::fail(st.error());
  std::vector<std::pair<string, int64_t>> rows;
  while (true) {
    auto more = stmt->step();
    if (!more) return core::fail(more.error());
    if (!*more) break;
    auto date = stmt->text(0);
    auto words = stmt->int64(1);
    // A row with a non-text date or a non-integer word_count is skipped rather than failing the
    // call.
    if (date && words) rows.emplace_back(std::move(*date), *words);
  }
  return rows;
}

core::ojson daily_words(string date, int64_t words) {
  core::ojson o = core::ojson::object();
  o["date"] = std::move(date);
  o["words"] = words;
  return o;
}

core::Result<int64_t> streak(const Database& db, const Clock& clock) {
  auto stmt = Statement::prepare(db, "SELECT date FROM statistics WHERE word_count > 0 ORDER BY date DESC");
  if (!stmt) return core::fail(stmt.error());
  std::vector<string> dates;
  while (true) {
    auto more = stmt->step();
    if (!more) return core::fail(more.error());
    if (!*more) break;
    if (auto date = stmt->text(0)) dates.push_back(std::move(*date));
  }
  if (dates.empty()) return 0;
  string today = format_date(local_date(clock()));
  // Yesterday is the calendar day before; subtracting 86400 s would miss it across a 23-hour day.
  string yesterday = format_date(civil_from_days(days_from_civil(local_date(clock())) - 1));
  // The streak counts only if the newest writing day is today or yesterday, so not having written
  // yet today keeps yesterday's streak alive.
  if (dates.front() != today && dates.front() != yesterday) return 0;
  int64_t count = 1;
  for (size_t i = 0; i + 1 < dates.size(); ++i) {
    auto newer = parse_date(dates[i]);
    if (!newer) return core::fail(newer.error());
    auto older = parse_date(dates[i + 1]);
    if (!older) return core::fail(older.error());
    // Dates are newest first and unique, so a gap larger than one day ends the count. Example:
    // days d, d−1 and d−3 give 2.
    if (days_from_civil(*newer) - days_from_civil(*older) != 1) break;
    ++count;
  }
  return count;
}

}  // namespace

core::Status record_writing_at(const Clock& clock, int32_t word_count, int32_t duration) {
  auto db = open_database();
  if (!db) return core::fail(db.error());
  core::SystemTime now = clock();
  string today = format_date(local_date(now));
  auto stmt = Statement::prepare(*db, fmt::format("{} WHERE date = ?", kRowColumns));
  if (!stmt) return core::fail(stmt.error());
  if (auto st = stmt->bind(1, today); !st) return st;
  auto row = stmt->step();
  if (!row) return core::fail(row.error());
  // Example: today's row holds 500 words and 20 for duration; a call with 300 and 10 leaves 800
  // and 30.
  if (*row) {
    auto entry = read_entry(*stmt);
    if (!entry) return core::fail(entry.error());
    // The row was fully checked by read_entry, so a today row with an unreadable column fails the
    // call and nothing is written.
    string id = (*entry)["id"].get<string>();
    // reset ends the pending read of today's row before the write runs on the same connection.
    stmt->reset();
    // The sums are formed in SQL from the stored values. The int32 arguments are widened to pick
    // the int64 bind overload.
    return execute(*db, "UPDATE statistics SET word_count = word_count + ?, duration = duration + ? WHERE id = ?",
                   static_cast<int64_t>(word_count), static_cast<int64_t>(duration), id);
  }
  stmt->reset();
  // A new day's row gets a fresh id from core::new_uuid_v4, chapters 0, and the current time in
  // RFC 3339 as created_at.
  return execute(*db,
                 "INSERT INTO statistics (id, date, word_count, duration, chapters, created_at) VALUES (?, ?, ?, ?, "
                 "?, ?)",
                 core::new_uuid_v4(), today, static_cast<int64_t>(word_count), static_cast<int64_t>(duration),
                 int64_t{0}, core::datetime_to_rfc3339(now));
}

core::Status record_writing(int32_t word_count, int32_t duration) {
  return record_writing_at(system_now, word_count, duration);
}

core::Result<core::ojson> get_statistics() {
  auto db = open_database();
  if (!db) return core::fail(db.error());
  // Unlike period_rows, a single unreadable row here fails the whole list.
  auto stmt = Statement::prepare(*db, fmt::format("{} ORDER BY date DESC", kRowColumns));
  if (!stmt) return core::fail(stmt.error());
  core::ojson list = core::ojson::array();
  while (true) {
    auto more = stmt->step();
    if (!more) return core::fail(more.error());
    if (!*more) break;
    auto entry = read_entry(*stmt);
    if (!entry) return core::fail(entry.error());
    list.push_back(std::move(*entry));
  }
  return list;
}

core::Result<core::ojson> get_total_stats_at(const Clock& clock) {
  auto db = open_database();
  if (!db) return core::fail(db.error());
  // COALESCE turns the empty table's NULL sum into 0.
  auto total_words = query_int(*db, "SELECT COALESCE(SUM(word_count), 0) FROM statistics");
  if (!total_words) return core::fail(total_words.error());
  // Counts only days with more than 0 words, the same rule the streak uses.
  auto total_days = query_int(*db, "SELECT COUNT(*) FROM statistics WHERE word_count > 0");
  if (!total_days) return core::fail(total_days.error());
  auto days = streak(*db, clock);
  if (!days) return core::fail(days.error());
  string today = format_date(local_date(clock()));
  // Today's figures are 0 when today has no row or its values cannot be read.
  auto today_words = query_int(*db, "SELECT COALESCE(word_count, 0) FROM statistics WHERE date = ?", today);
  auto today_duration = query_int(*db, "SELECT COALESCE(duration, 0) FROM statistics WHERE date = ?", today);
  core::ojson o = core::ojson::object();
  o["total_words"] = *total_words;
  o["total_days"] = *total_days;
  o["streak"] = *days;
  o["today_words"] = today_words.value_or(0);
  o["today_duration"] = today_duration.value_or(0);
  return o;
}

core::Result<core::ojson> get_total_stats() { return get_total_stats_at(system_now); }

core::Result<core::ojson> get_weekly_stats_at(const Clock& clock) {
  auto db = open_database();
  if (!db) return core::fail(db.error());
  CivilDate today = local_date(clock());
  // The week's Monday by calendar days, so a 23- or 25-hour day cannot shift it.
  int64_t monday = days_from_civil(today) - days_since_monday(today);
  string first = format_date(civil_from_days(monday));
  auto rows = period_rows(*db, first);
  if (!rows) return core::fail(rows.error());
  std::map<string, int64_t> by_date;
  for (auto& [date, words] : *rows) by_date.emplace(date, words);
  core::ojson list = core::ojson::array();
  // Always seven entries, Monday to Sunday. A day without a row shows 0 words, and rows outside
  // the week are ignored.
  for (int64_t i = 0; i < 7; ++i) {
    string date = format_date(civil_from_days(monday + i));
    auto it = by_date.find(date);
    list.push_back(daily_words(date, it == by_date.end() ? 0 : it->second));
  }
  return list;
}

core::Result<core::ojson> get_weekly_stats() { return get_weekly_stats_at(system_now); }

core::Result<core::ojson> get_monthly_stats_at(const Clock& clock) {
  auto db = open_database();
  if (!db) return core::fail(db.error());
  CivilDate first = local_date(clock());
  // The month starts at day 1 of today's month. Only days that have a row appear, in date order,
  // without the zero-filling of the weekly list.
  first.day = 1;
  auto rows = period_rows(*db, format_date(first));
  if (!rows) return core::fail(rows.error());
  core::ojson list = core::ojson::array();
  for (auto& [date, words] : *rows) list.push_back(daily_words(std::move(date), words));
  return list;
}

core::Result<core::ojson> get_monthly_stats() { return get_monthly_stats_at(system_now); }

}  // namespace planning
