// An outline workshop save cut off at any step on disk (the process killed there, the step
// failing with EIO, or any file of the data root failing to open with EIO), then the workshop
// loaded by a fresh process: it is wholly the old workshop or wholly the new one, never a mix;
// a save that answered success is the new one, one that answered an error the old one; and the
// next save leaves no work file behind.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/json_write.h"
#include "planning/outline_load.h"
#include "planning/outline_paths.h"
#include "planning/outline_save.h"
#include "tests/support/step_child.h"
#include "tests/support/temp_home.h"

namespace testing_support {
namespace {

using core::json;

// Runs the child with HOME at `home`; its exit status (86: killed), or -1.
int run_child(const fs::path& home, const std::vector<std::string>& args, const fs::path& log = {}) {
  return run_step_child(WORKSHOP_STEP_CHILD, home, args, log);
}

size_t count_lines(const fs::path& path) {
  std::ifstream in(path);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// Two workshops that differ in every kind of file, and in which files there are: the new one
// drops volumes, characters and the faction, adds others, empties the editor prompt and the plot
// events, turns 架空 off and rewrites the rest (an empty or false value is where a save looks at
// the stored file before it writes).
json workshop(int k) {
  std::string mark = fmt::format("第{}版", k);
  json volumes = json::array();
  for (int j = k; j < k + 3; ++j)
    volumes.push_back({{"id", fmt::format("v{}", j)}, {"title", fmt::format("卷{}", j)}, {"sortOrder", j},
                       {"content", mark}, {"chapters", json::array({{{"id", "c1"}}})}});
  json characters = json::array();
  for (int j = 2 * k; j < 3; ++j) characters.push_back({{"name", fmt::format("人{}", j)}, {"sortOrder", j}, {"info", mark}});
  json basic = {{"架空", k == 0}};
  for (const char* key : {"type", "space", "time", "coreGimmick", "protagonistInfo", "protagonistGender", "storySetting"})
    basic[key] = mark;
  return {{"basicSettings", basic},
          {"editorPrompt", k == 0 ? mark : ""},
          {"updatedAt", k == 0 ? "2024-01-01T00:00:00.000Z" : "2024-02-02T00:00:00.000Z"},
          {"volumes", volumes},
          {"plotEvents", k == 0 ? json::array({{{"id", "e1"}, {"eventName", mark}}}) : json::array()},
          {"characters", characters},
          {"factions", json::array({{{"name", mark}, {"sortOrder", 0}, {"info", mark}}})},
          {"locations", json::array()},
          {"settingCategories", json::array()},
          {"settings", json::array()}};
}

std::string loaded(const std::string& book) {
  auto w = planning::load_outline_workshop(book);
  EXPECT_TRUE(w) << (w ? "" : w.error());
  return w && *w ? core::to_compact(**w) : "null";
}

// Names below the folder that no workshop file has: staged files and journals.
std::vector<std::string> work_files(const fs::path& outline) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(outline))
    if (e.path().filename().string().starts_with(".tandrel-")) names.push_back(e.path().string());
  return names;
}

class WorkshopKillTest : public HomeTest, public ::testing::WithParamInterface<const char*> {
 protected:
  const std::string book_ = "book-1";
  void SetUp() override {
    for (const std::string& id : {book_, std::string("other")}) ASSERT_TRUE(testing_support::write_draft_book_meta(id));
  }
};

TEST_P(WorkshopKillTest, TheNextLoadGivesTheOldOrTheNewWorkshopWhole) {
  const std::string mode = GetParam();
  const fs::path outline = planning::outline_dir(book_);
  const fs::path pristine = home_.home() / "pristine";
  const fs::path new_file = home_.home() / "new.json";
  const fs::path out = home_.home() / "loaded.json";
  write_file(new_file, workshop(1).dump());
  ASSERT_TRUE(planning::save_outline_workshop("other", workshop(1)));
  const std::string new_workshop = loaded("other");
  ASSERT_TRUE(planning::save_outline_workshop(book_, workshop(0)));
  const std::string old_workshop = loaded(book_);
  ASSERT_NE(old_workshop, new_workshop);
  fs::copy(outline, pristine, fs::copy_options::recursive);
  auto reset = [&] {
    fs::remove_all(outline);
    fs::copy(pristine, outline, fs::copy_options::recursive);
  };

  // The whole save once, to learn its steps.
  const fs::path log = home_.home() / "steps.log";
  ASSERT_EQ(run_child(home_.home(), {"save", book_, new_file.string(), "0", mode}, log), 0);
  const size_t steps = count_lines(log);
  ASSERT_GE(steps, mode == "openeio" ? 10u : 20u);
  EXPECT_EQ(loaded(book_), new_workshop);

  for (size_t at = 1; at <= steps; ++at) {
    SCOPED_TRACE(fmt::format("{} at step {}", mode, at));
    reset();
    int saved = run_child(home_.home(), {"save", book_, new_file.string(), std::to_string(at), mode});
    ASSERT_EQ(saved, mode == "kill" ? 86 : saved == 0 ? 0 : 1);
    ASSERT_EQ(run_child(home_.home(), {"load", book_, out.string()}), 0);
    std::string after = read_file(out);
    if (saved == 0) {
      EXPECT_EQ(after, new_workshop);
    } else if (saved == 1) {
      EXPECT_EQ(after, old_workshop);
    } else {
      EXPECT_TRUE(after == old_workshop || after == new_workshop) << after;
    }
    // The next save starts clean and leaves nothing of the cut-off one.
    ASSERT_TRUE(planning::save_outline_workshop(book_, workshop(0)));
    EXPECT_EQ(loaded(book_), old_workshop);
    EXPECT_EQ(work_files(outline), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(KillOrFail, WorkshopKillTest, ::testing::Values("kill", "eio", "openeio"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace testing_support
