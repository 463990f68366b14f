/*
 * Keeps word-count goals in the goals table and opens one database connection per call. read_goal
 * reads rows by column position, and goal_json turns them into JSON in the same shape that
 * create_goal answers, so a new goal matches its later listing. Updates and deletes go through
 * execute_on_row with the not-found text, so a call on a missing id fails instead of succeeding.
 */
#include "planning/goals.h"

#include "core/ids.h"
#include "core/time_stamp.h"
#include "planning/database.h"
#include "planning/statement.h"

namespace planning {

namespace {

// An update or delete of a goal that is gone (deleted, or lost with a restore) says so.
constexpr const char* kGoalNotFound = "目标不存在";

core::ojson goal_json(std::string id, std::string type, int64_t target, int64_t current, std::string start,
                      std::optional<std::string> end) {
  core::ojson o = core::ojson::object();
  o["id"] = std::move(id);
  o["type"] = std::move(type);
  o["targetWords"] = target;
  o["currentWords"] = current;
  o["startDate"] = std::move(start);
  o["endDate"] = core::or_null(end);
  return o;
}

// Columns 0 to 5 follow the SELECT in get_goals; end_date is read as optional, so a NULL there
// becomes JSON null.
core::Result<core::ojson> read_goal(const Statement& row) {
  auto id = row.text(0);
  if (!id) return core::fail(id.error());
  auto type = row.text(1);
  if (!type) return core::fail(type.error());
  auto target = row.int64(2);
  if (!target) return core::fail(target.error());
  auto current = row.int64(3);
  if (!current) return core::fail(current.error());
  auto start = row.text(4);
  if (!start) return core::fail(start.error());
  auto end = row.optional_text(5);
  if (!end) return core::fail(end.error());
  return goal_json(std::move(*id), std::move(*type), *target, *current, std::move(*start), std::move(*end));
}

}  // namespace

core::Result<core::ojson> get_goals() {
  auto db = open_database();
  if (!db) return core::fail(db.error());
  auto stmt = Statement::prepare(
      *db, "SELECT id, type, target_words, current_words, start_date, end_date FROM goals ORDER BY created_at ASC");
  if (!stmt) return core::fail(stmt.error());
  core::ojson list = core::ojson::array();
  // step answers false once the rows run out, and any read failure drops the whole list.
  while (true) {
    auto more = stmt->step();
    if (!more) return core::fail(more.error());
    if (!*more) break;
    auto goal = read_goal(*stmt);
    if (!goal) return core::fail(goal.error());
    list.push_back(std::move(*goal));
  }
  return list;
}

core::Result<core::ojson> create_goal(CreateGoalRequest goal) {
  auto db = open_database();
  if (!db) return core::fail(db.error());
  std::string id = core::new_uuid_v4();
  std::string now = core::local_now_rfc3339();
  if (auto st = execute(*db,
                        "INSERT INTO goals (id, type, target_words, current_words, start_date, end_date, created_at, "
                        "updated_at) VALUES (?, ?, ?, 0, ?, ?, ?, ?)",
                        id, goal.type, goal.target_words, goal.start_date, goal.end_date, now, now);
      !st)
    return core::fail(st.error());
  // The answer is built from the request with currentWords 0, as inserted, rather than read back
  // from the table.
  return goal_json(std::move(id), std::move(goal.type), goal.target_words, 0, std::move(goal.start_date),
                   std::move(goal.end_date));
}

core::Status update_goal(std::string id, UpdateGoalRequest data) {
  auto db = open_database();
  if (!db) return core::fail(db.error());
  std::string now = core::local_now_rfc3339();
  // When both fields are given, the two updates run in turn, and the result of the current_words
  // update is the answer.
  if (data.target_words) {
    if (auto st = execute_on_row(*db, kGoalNotFound, "UPDATE goals SET target_words = ?, updated_at = ? WHERE id = ?",
                                 *data.target_words, now, id);
        !st)
      return st;
  }
  if (data.current_words) {
    return execute_on_row(*db, kGoalNotFound, "UPDATE goals SET current_words = ?, updated_at = ? WHERE id = ?",
                          *data.current_words, now, id);
  }
  // Reached only when current_words was absent; if target_words was given, its update has already
  // checked that the row exists.
  if (!data.target_words) {
    // Nothing to change: still no success for a goal that is gone.
    auto stmt = Statement::prepare(*db, "SELECT EXISTS(SELECT 1 FROM goals WHERE id = ?)");
    if (!stmt) return core::fail(stmt.error());
    if (auto st = stmt->bind(1, id); !st) return st;
    // SELECT EXISTS always yields exactly one row, so only a step error matters here.
    if (auto row = stmt->step(); !row) return core::fail(row.error());
    auto exists = stmt->int64(0);
    if (!exists) return core::fail(exists.error());
    if (*exists == 0) return core::fail(kGoalNotFound);
  }
  return {};
}

core::Status delete_goal(std::string id) {
  auto db = open_database();
  if (!db) return core::fail(db.error());
  // A missing id fails with the not-found text, as it does for updates.
  return execute_on_row(*db, kGoalNotFound, "DELETE FROM goals WHERE id = ?", id);
}

}  // namespace planning
