// Updates and deletes of a row that is gone (the front end still shows it after a delete or a
// restore) answer the not-found text instead of success, and change nothing else.
#include <gtest/gtest.h>

#include "tests/planning/planning_fixture.h"

namespace {

using core::json;
using planning_testing::PlanningTest;

class GoneRowsTest : public PlanningTest {};

TEST_F(GoneRowsTest, ChangesOfAGoneRowAnswerNotFoundAndOfAPresentOneSucceed) {
  std::string character = harness_.ok("create_character", {{"character", {{"bookId", "b"}, {"name", "甲"}}}})["id"];
  std::string node =
      harness_.ok("create_outline_node", {{"node", {{"book_id", "b"}, {"title", "开端"}, {"sort_order", 0}}}})["id"];
  std::string goal =
      harness_.ok("create_goal", {{"goal", {{"type", "daily"}, {"targetWords", 10}, {"startDate", "s"}}}})["id"];
  struct Case {
    const char* cmd;
    json data;  // null: a delete
    const char* not_found;
  } cases[] = {
      {"update_character", {{"name", "乙"}}, "角色不存在"},
      {"update_character", json::object(), "角色不存在"},
      {"delete_character", nullptr, "角色不存在"},
      {"update_outline_node", {{"title", "新"}}, "大纲节点不存在"},
      {"update_outline_node", json::object(), "大纲节点不存在"},
      {"delete_outline_node", nullptr, "大纲节点不存在"},
      {"update_goal", {{"targetWords", 5}}, "目标不存在"},
      {"update_goal", {{"currentWords", 5}}, "目标不存在"},
      {"update_goal", {{"targetWords", 5}, {"currentWords", 5}}, "目标不存在"},
      {"update_goal", json::object(), "目标不存在"},
      {"delete_goal", nullptr, "目标不存在"},
  };
  auto id_for = [&](const std::string& cmd) {
    return cmd.ends_with("character") ? character : cmd.ends_with("node") ? node : goal;
  };
  auto args = [](const Case& c, const std::string& id) {
    json a = {{"id", id}};
    if (!c.data.is_null()) a["data"] = c.data;
    return a;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd + (" " + c.data.dump()));
    EXPECT_EQ(harness_.err(c.cmd, args(c, "gone-" + id_for(c.cmd))), c.not_found);
  }
  // Nothing of the present rows was touched by those calls.
  EXPECT_EQ(harness_.ok("get_characters", {{"bookId", "b"}})[0]["name"], "甲");
  EXPECT_EQ(harness_.ok("get_outline_nodes", {{"bookId", "b"}})[0]["title"], "开端");
  EXPECT_EQ(harness_.ok("get_goals")[0]["targetWords"], 10);

  // The same calls on present rows succeed, the deletes last; after them the rows are gone.
  for (bool deletes : {false, true}) {
    for (const auto& c : cases) {
      if (c.data.is_null() == deletes) {
        EXPECT_EQ(answer(c.cmd, args(c, id_for(c.cmd))), "null") << c.cmd;
      }
    }
  }
  for (const auto& c : cases) EXPECT_EQ(harness_.err(c.cmd, args(c, id_for(c.cmd))), c.not_found) << c.cmd;
}

}  // namespace
