// Word-count goals: rows, answers in camelCase, and the two separate updates.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "tests/planning/planning_fixture.h"

namespace {

using core::json;
using planning_testing::PlanningTest;

// Fixture that reads a goal's stored columns directly, so tests can check what the database holds
// rather than only what a command answers.
class GoalsTest : public PlanningTest {
 protected:
  // Returns [target_words, current_words, updated_at] for the row with this id, through a fresh
  // connection from planning::open_database. When no row matches, the result stays a null JSON
  // value, which equals no array a test expects. SQLITE_TRANSIENT makes SQLite copy the bound id.
  json stored(const std::string& id) {
    auto db = planning::open_database();
    json row;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db->handle(), "SELECT target_words, current_words, updated_at FROM goals WHERE id = ?", -1,
                       &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      row = {sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1),
             reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2))};
    }
    sqlite3_finalize(stmt);
    return row;
  }
};

TEST_F(GoalsTest, CreateAnswersTheGoalAndListsInCreationOrder) {
  std::string first = answer("create_goal", {{"goal", {{"type", "daily"}, {"targetWords", 3000}, {"startDate", "2024-03-01"}}}});
  json goal = json::parse(first);
  EXPECT_EQ(first, R"({"id":")" + goal["id"].get<std::string>() +
                       R"(","type":"daily","targetWords":3000,"currentWords":0,"startDate":"2024-03-01","endDate":null})");
  std::string second_id = harness_.ok("create_goal", {{"goal", {{"type", "book"}, {"targetWords", 1000000},
                                                               {"startDate", "s"}, {"endDate", "e"}}}})["id"];
  // Overwriting created_at makes the second goal the older one, because '0' sorts before '1'. The
  // list below therefore shows ordering by created_at rather than by insertion.
  sql("UPDATE goals SET created_at = '1' WHERE id = '" + goal["id"].get<std::string>() + "'");
  sql("UPDATE goals SET created_at = '0' WHERE id = '" + second_id + "'");
  json list = harness_.ok("get_goals");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], second_id);
  EXPECT_EQ(list[0]["endDate"], "e");
  EXPECT_EQ(list[1]["id"], goal["id"]);

  // Argument decoding names the missing camelCase field and the argument it sits in.
  EXPECT_EQ(harness_.err("create_goal", {{"goal", {{"type", "daily"}, {"startDate", "s"}}}}),
            "invalid args `goal` for command `create_goal`: missing field `targetWords`");
}

TEST_F(GoalsTest, UpdateRunsOnlyForPresentFields) {
  std::string id = harness_.ok("create_goal", {{"goal", {{"type", "d"}, {"targetWords", 10}, {"startDate", "s"}}}})["id"];
  // A marker value in updated_at shows afterwards whether any statement touched the row.
  sql("UPDATE goals SET updated_at = 'old' WHERE id = '" + id + "'");
  EXPECT_EQ(answer("update_goal", {{"id", id}, {"data", json::object()}}), "null");
  EXPECT_EQ(stored(id), json({10, 0, "old"}));  // nothing ran, not even updated_at
  // A null targetWords counts as absent. Only current_words changes (0 to 7), and updated_at moves
  // off the marker.
  EXPECT_EQ(answer("update_goal", {{"id", id}, {"data", {{"currentWords", 7}, {"targetWords", nullptr}}}}), "null");
  json row = stored(id);
  EXPECT_EQ(row[0], 10);
  EXPECT_EQ(row[1], 7);
  EXPECT_NE(row[2], "old");
  // An array is decoded by position, targetWords first and currentWords second, so [20, 15] sets
  // both.
  EXPECT_EQ(answer("update_goal", {{"id", id}, {"data", json::array({20, 15})}}), "null");
  EXPECT_EQ(stored(id)[0], 20);
  EXPECT_EQ(stored(id)[1], 15);
  EXPECT_EQ(harness_.err("update_goal", {{"id", "missing"}, {"data", {{"targetWords", 1}}}}), "目标不存在");
  EXPECT_EQ(answer("delete_goal", {{"id", id}}), "null");
  EXPECT_EQ(answer("get_goals"), "[]");
}

TEST_F(GoalsTest, AFailedFirstUpdateStopsTheSecond) {
  std::string id = harness_.ok("create_goal", {{"goal", {{"type", "d"}, {"targetWords", 10}, {"startDate", "s"}}}})["id"];
  // The trigger fires only for an UPDATE OF target_words, so only the target update fails.
  // current_words staying 0 shows that the current update, which would succeed on its own, does
  // not run after it.
  sql("CREATE TRIGGER refuse BEFORE UPDATE OF target_words ON goals BEGIN SELECT RAISE(ABORT, 'no target'); END");
  EXPECT_EQ(harness_.err("update_goal", {{"id", id}, {"data", {{"targetWords", 5}, {"currentWords", 3}}}}), "no target");
  EXPECT_EQ(stored(id)[1], 0);
}

}  // namespace
