// Backups taken while the author goes on working: database writes, outline workshop saves and
// chapter saves run throughout the copy, yet every backup succeeds and holds each of them as
// one saved state.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <set>
#include <thread>

#include "core/word_count.h"
#include "library/chapter_commands.h"
#include "planning/outline_nodes.h"
#include "planning/outline_save.h"
#include "planning/statistics.h"
#include "safety/backups.h"
#include "tests/library/library_fixture.h"

namespace testing_support {
namespace {

using core::json;

// Version k of a workshop: every text carries "版本k", and the number of volume and character
// files changes with k, so a copy that mixes two saves shows either way.
json workshop_version(int k) {
  std::string mark = fmt::format("版本{}", k);
  json volumes = json::array();
  for (int j = 0; j < 2 + k % 3; ++j)
    volumes.push_back({{"id", fmt::format("v{}", j)}, {"title", fmt::format("第{}卷", j)}, {"sortOrder", j},
                       {"content", mark}, {"chapters", json::array()}});
  json characters = json::array();
  for (int j = 0; j < 1 + k % 4; ++j)
    characters.push_back({{"name", fmt::format("人物{}", j)}, {"sortOrder", j}, {"info", mark}});
  json basic = {{"架空", true}};
  for (const char* key : {"type", "space", "time", "coreGimmick", "protagonistInfo", "protagonistGender", "storySetting"})
    basic[key] = mark;
  return {{"basicSettings", basic},
          {"editorPrompt", mark},
          {"updatedAt", mark},
          {"volumes", volumes},
          {"plotEvents", json::array({{{"id", "e1"}, {"eventName", mark}}})},
          {"characters", characters},
          {"factions", json::array()},
          {"locations", json::array()},
          {"settingCategories", json::array()},
          {"settings", json::array()}};
}

size_t markdown_files(const fs::path& dir) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.path().extension() == ".md";
  return n;
}

// The one version every file of a copied workshop carries, checked against its file counts.
void expect_one_version(const fs::path& outline) {
  static const std::regex mark("版本(\\d+)");
  std::set<int> versions;
  for (const auto& e : fs::recursive_directory_iterator(outline)) {
    if (!e.is_regular_file()) continue;
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
    std::string text = read_file(e.path());
    for (std::sregex_iterator it(text.begin(), text.end(), mark), end; it != end; ++it)
      versions.insert(std::stoi((*it)[1].str()));
  }
  ASSERT_EQ(versions.size(), 1u) << "files of several saves in " << outline;
  int k = *versions.begin();
  EXPECT_EQ(markdown_files(outline / "detail"), static_cast<size_t>(2 + k % 3)) << "version " << k;
  EXPECT_EQ(markdown_files(outline / "structure" / "characters"), static_cast<size_t>(1 + k % 4)) << "version " << k;
}

std::string integrity_of(const fs::path& db_path) {
  sqlite3* db = nullptr;
  std::string result;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
      result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
  } else {
    result = sqlite3_errmsg(db);
  }
  sqlite3_close(db);
  return result;
}

class BackupSnapshotTest : public BookTest {};

TEST_F(BackupSnapshotTest, EveryBackupWhileTheAuthorWritesHoldsOneStateOfEachThing) {
  const fs::path root = home_.data_root();
  for (int i = 0; i < 2000; ++i) write_file(root / "assets" / "many" / fmt::format("{}.txt", i), "素材");
  std::string volume = add_volume("第一卷");
  std::string chapter = add_chapter(volume, "第一章", "开头");
  ASSERT_TRUE(planning::save_outline_workshop(book_, workshop_version(0)));

  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::atomic<int> writes{0};
  auto every_few_ms = [&](auto step, int ms = 3) {
    return std::thread([&, step, ms] {
      for (int i = 1; !stop; ++i) {
        if (!step(i)) ++failures;
        ++writes;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      }
    });
  };
  std::vector<std::thread> writers;
  writers.push_back(every_few_ms([](int) { return planning::record_writing(10, 5).has_value(); }, 8));
  writers.push_back(every_few_ms([&](int i) {
    planning::CreateOutlineNodeRequest node;
    node.book_id = book_;
    node.title = fmt::format("节点{}", i);
    return planning::create_outline_node(std::move(node)).has_value();
  }, 8));
  writers.push_back(every_few_ms([&](int i) { return planning::save_outline_workshop(book_, workshop_version(i)).has_value(); }));
  writers.push_back(every_few_ms([&](int i) {
    library::UpdateChapterRequest data;
    std::string text;
    for (int n = 0; n <= i % 7; ++n) text += "字";
    data.content = text;
    return library::update_chapter(chapter, std::move(data), book_).has_value();
  }, 20));

  for (int round = 0; round < 3; ++round) {
    auto made = safety::create_backup();
    ASSERT_TRUE(made) << made.error();
    std::string name = made->substr(made->find("workspace_backup_"));
    fs::path backup = root / "backups" / "manual" / name;
    expect_one_version(backup / "books" / book_ / "outline");
    EXPECT_EQ(integrity_of(backup / "tandrel.db"), "ok");
    EXPECT_FALSE(fs::exists(backup / "tandrel.db-journal"));
    // The chapter's text and its catalog entry are of one save.
    std::string text = read_file(backup / "books" / book_ / "volumes" / volume / (chapter + ".md"));
    json catalog = json::parse(read_file(backup / "books" / book_ / "catalog.json"));
    for (const auto& v : catalog["volumes"]) {
      for (const auto& c : v["chapters"]) {
        if (c["id"] != chapter) continue;
        EXPECT_EQ(c["wordCount"].get<int64_t>(), core::count_words(text)) << text;
      }
    }
  }
  stop = true;
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(writes.load(), 30);
}

}  // namespace
}  // namespace testing_support
