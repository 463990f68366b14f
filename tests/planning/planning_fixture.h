#pragma once
// A fresh data root with the database schema, and the command driver, for every test.
#include <gtest/gtest.h>

#include <string>

#include "planning/database.h"
#include "tests/support/temp_home.h"

namespace planning_testing {

class PlanningTest : public testing_support::HomeTest {
 protected:
  testing_support::CommandHarness harness_;

  // The answer's raw text as the front end receives it; fails the test on an error.
  std::string answer(const std::string& name, const core::json& args = core::json::object()) {
    auto a = harness_.call(name, args);
    EXPECT_TRUE(a.has_value()) << name << ": " << (a ? "" : a.error());
    return a ? *a : std::string();
  }

  // Runs SQL straight on the database, for seeding rows the commands would never write.
  void sql(const std::string& text) {
    auto db = planning::open_database();
    ASSERT_TRUE(db.has_value()) << db.error();
    auto st = db->exec(text);
    ASSERT_TRUE(st.has_value()) << st.error();
  }
};

}  // namespace planning_testing
