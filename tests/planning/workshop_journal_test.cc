// The workshop's journal acts only inside the outline folder and never through a link: a
// hand-edited or crafted journal is refused whole, named, and left for the author, and nothing
// outside the folder is moved, written or deleted. Files the author keeps elsewhere through a
// link are still saved through it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/json_write.h"
#include "planning/outline_journal.h"
#include "planning/outline_load.h"
#include "planning/outline_paths.h"
#include "planning/outline_save.h"
#include "safety/safety_status.h"
#include "store/book_files.h"
#include "store/paths.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using core::json;
using testing_support::HomeTest;
using testing_support::read_file;
using testing_support::write_file;

json workshop(const std::string& mark) {
  json basic = {{"架空", false}};
  for (const char* key : {"type", "space", "time", "coreGimmick", "protagonistInfo", "protagonistGender", "storySetting"})
    basic[key] = mark;
  return {{"basicSettings", basic},
          {"editorPrompt", mark},
          {"updatedAt", "2024-03-01T10:00:00.000Z"},
          {"volumes", json::array({{{"id", "v1"}, {"title", "第一卷"}, {"sortOrder", 0}, {"content", mark},
                                    {"chapters", json::array()}}})},
          {"plotEvents", json::array()},
          {"characters", json::array({{{"name", "张三"}, {"sortOrder", 0}, {"info", mark}}})},
          {"factions", json::array()},
          {"locations", json::array()},
          {"settingCategories", json::array()},
          {"settings", json::array()}};
}

class WorkshopJournalTest : public HomeTest {
 protected:
  const std::string book_ = "book-1";
  void SetUp() override {
    ASSERT_TRUE(testing_support::write_draft_book_meta(book_));
    ASSERT_TRUE(store::write_catalog(book_, store::Catalog{}));
    auto saved = planning::save_outline_workshop(book_, workshop("旧"));
    ASSERT_TRUE(saved.has_value()) << saved.error();
  }
  fs::path outline() { return planning::outline_dir(book_); }
  fs::path journal() { return outline() / planning::kWorkshopJournalName; }
  fs::path outside() { return home_.home() / "outside"; }
};

TEST_F(WorkshopJournalTest, AJournalNamingAnythingOutsideOrThroughALinkIsRefusedWholeAndNamed) {
  fs::create_directories(outside());
  const fs::path catalog = store::catalog_path(book_);
  const std::string catalog_text = read_file(catalog);
  fs::path volume_file = planning::outline_detail_dir(book_) / "00_第一卷.md";
  const std::string volume_text = read_file(volume_file);
  // A staged file that a sound entry of the same journal would put in place.
  const std::string staged = std::string(planning::kStagedPrefix) + "aaaaaaaa";
  struct Case {
    const char* what;
    std::string journal;  // the journal's text; empty: the journal is a link to a sound one
    std::string named;    // the entry the refusal names
    bool detail_link = false;
  };
  const std::string out = outside().string();
  std::vector<Case> cases = {
      {"absolute removal", json({{"renames", json::array()}, {"removals", {"detail/00_第一卷.md", out + "/victim.txt"}}}).dump(),
       out + "/victim.txt"},
      {"absolute rename", json({{"renames", json::array({json::array({out + "/" + staged, out + "/victim.txt"})})}, {"removals", json::array()}}).dump(),
       out + "/" + staged},
      {"catalog moved out", json({{"renames", json::array({json::array({"../catalog.json", out + "/moved.json"})})}, {"removals", json::array()}}).dump(),
       "../catalog.json"},
      {"a rename of what no save stages", json({{"renames", json::array({json::array({"detail/00_第一卷.md", "detail/x.md"})})}, {"removals", json::array()}}).dump(),
       "detail/x.md"},
      {"through a linked folder", json({{"renames", json::array()}, {"removals", {"linked/victim.txt"}}}).dump(),
       "linked/victim.txt", true},
      {"the journal itself a link", "", std::string(planning::kWorkshopJournalName)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(outside() / "victim.txt", "外面的文件");
    write_file(outside() / staged, "外面的暂存");
    write_file(outline() / "detail" / staged, "暂存的新卷");
    fs::remove(outline() / "linked");
    if (c.detail_link) fs::create_directory_symlink(outside(), outline() / "linked");
    fs::remove(journal());
    if (c.journal.empty()) {
      write_file(outside() / "plan.json",
                 json({{"renames", json::array()}, {"removals", {"detail/00_第一卷.md"}}}).dump());
      fs::create_symlink(outside() / "plan.json", journal());
    } else {
      write_file(journal(), c.journal);
    }
    // At start: named in the log, nothing carried out.
    std::FILE* log = std::tmpfile();
    planning::settle_every_workshop(log);
    std::rewind(log);
    char buffer[4096] = {};
    std::string logged(buffer, std::fread(buffer, 1, sizeof buffer - 1, log));
    std::fclose(log);
    const std::string refusal = "完成大纲保存失败 " + journal().string() + ": 记录中的 " + c.named +
                                " 不在大纲文件夹之内或经过链接，未执行；请核对后删除此记录文件";
    EXPECT_EQ(logged, refusal + "\n");
    EXPECT_EQ(read_file(outside() / "victim.txt"), "外面的文件");
    EXPECT_EQ(read_file(outside() / staged), "外面的暂存");
    EXPECT_FALSE(fs::exists(outside() / "moved.json"));
    EXPECT_EQ(read_file(catalog), catalog_text);
    EXPECT_EQ(read_file(volume_file), volume_text);
    EXPECT_TRUE(fs::exists(outline() / "detail" / staged));
    EXPECT_TRUE(fs::is_symlink(journal()) || fs::is_regular_file(journal()));
    // The load and the save name it too, and still touch nothing.
    auto loaded = planning::load_outline_workshop(book_);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), refusal);
    auto saved = planning::save_outline_workshop(book_, workshop("新"));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), refusal);
    EXPECT_EQ(read_file(volume_file), volume_text);
    // So does the book's integrity check.
    auto issues = safety::check_book_integrity(book_);
    ASSERT_TRUE(issues.has_value());
    bool named = false;
    for (const auto& issue : *issues) named = named || (issue.message == refusal && issue.path == journal().string());
    EXPECT_TRUE(named);
  }
  // Once the author removes it, the workshop works again and the staged leftover is swept.
  fs::remove(journal());
  fs::remove(outline() / "linked");
  ASSERT_TRUE(planning::save_outline_workshop(book_, workshop("新")));
  EXPECT_FALSE(fs::exists(outline() / "detail" / staged));
  EXPECT_EQ((*planning::load_outline_workshop(book_))->at("editorPrompt"), "新");
}

// A volume folder and a character file the author keeps elsewhere through links: the save
// writes through them and removes a stale file there, and the journal it leaves on the way
// names only the folder's own files.
TEST_F(WorkshopJournalTest, FilesKeptElsewhereThroughLinksAreSavedThroughThem) {
  fs::create_directories(outside() / "detail");
  fs::path detail = planning::outline_detail_dir(book_);
  for (const auto& e : fs::directory_iterator(detail)) fs::copy(e.path(), outside() / "detail");
  fs::remove_all(detail);
  fs::create_directory_symlink(outside() / "detail", detail);
  fs::path character = planning::outline_entity_dir(book_, "characters") / "00_张三.md";
  fs::rename(character, outside() / "张三.md");
  fs::create_symlink(outside() / "张三.md", character);

  json next = workshop("新");
  next["volumes"][0]["title"] = "改名的卷";
  ASSERT_TRUE(planning::save_outline_workshop(book_, next));
  EXPECT_TRUE(fs::is_symlink(detail));
  EXPECT_TRUE(fs::is_symlink(character));
  EXPECT_FALSE(fs::exists(outside() / "detail" / "00_第一卷.md"));
  EXPECT_TRUE(fs::exists(outside() / "detail" / "00_改名的卷.md"));
  EXPECT_NE(read_file(outside() / "张三.md").find("新"), std::string::npos);
  auto loaded = planning::load_outline_workshop(book_);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((**loaded)["volumes"][0]["title"], "改名的卷");
  EXPECT_EQ((**loaded)["characters"][0]["info"], "新");
  EXPECT_FALSE(fs::exists(journal()));
}

}  // namespace
