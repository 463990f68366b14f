// Backups taken while the author goes on working: database writes, outline workshop saves and
// chapter saves run throughout the copy, yet every backup succeeds and holds each of them as
// one saved state; a save made while its book is being copied goes through at once.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <future>
#include <regex>
#include <set>
#include <thread>

#include "core/word_count.h"
#include "library/chapter_commands.h"
#include "planning/outline_nodes.h"
#include "planning/outline_save.h"
#include "planning/statistics.h"
#include "safety/backups.h"
#include "store/workspace_gate.h"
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

// The book in a backup is one saved state: each chapter's text matches its catalog entry, and
// book.json's totals match the catalog.
void expect_one_saved_state(const fs::path& book) {
  json catalog = json::parse(read_file(book / "catalog.json"));
  int64_t words = 0, chapters = 0;
  for (const auto& v : catalog["volumes"]) {
    for (const auto& c : v["chapters"]) {
      std::string text = read_file(book / "volumes" / v["id"].get<std::string>() / (c["id"].get<std::string>() + ".md"));
      EXPECT_EQ(c["wordCount"].get<int64_t>(), core::count_words(text)) << c["id"] << ": " << text;
      words += c["wordCount"].get<int64_t>();
      ++chapters;
    }
  }
  json meta = json::parse(read_file(book / "book.json"));
  EXPECT_EQ(meta["wordCount"].get<int64_t>(), words);
  EXPECT_EQ(meta["chapterCount"].get<int64_t>(), chapters);
}

class BackupWhileSavingTest : public BookTest {
 protected:
  std::string volume_ = add_volume("第一卷");
  std::vector<std::string> chapters_;
  int saves_ = 0;

  void SetUp() override {
    for (int i = 0; i < 30; ++i) chapters_.push_back(add_chapter(volume_, fmt::format("第{}章", i + 1), "开头"));
  }

  // A save of another text from its own thread, as the window saves while a backup runs;
  // false when it has not answered within the wait (it waits for the backup).
  bool save_from_another_thread(std::chrono::seconds wait = std::chrono::seconds(30)) {
    int n = ++saves_;
    auto saved = std::async(std::launch::async, [this, n] {
      library::UpdateChapterRequest data;
      // Each save's text has its own word count, so a copy mixing two saves shows.
      std::string text;
      for (int i = 0; i < n; ++i) text += "字";
      data.content = text;
      return library::update_chapter(chapters_[0], std::move(data), book_).has_value();
    });
    if (saved.wait_for(wait) != std::future_status::ready) return false;
    EXPECT_TRUE(saved.get());
    return true;
  }

  fs::path backup(const safety::CopyRules& hooks) {
    store::WorkspaceWriter workspace;
    auto made = safety::make_workspace_backup("manual", "workspace_backup_test", hooks);
    EXPECT_TRUE(made) << made.error();
    return home_.data_root() / "backups" / "manual" / "workspace_backup_test";
  }
};

TEST_F(BackupWhileSavingTest, ASaveDuringTheCopyGoesThroughAndTheBackupHoldsOneSavedState) {
  // A save at the first file copied; then one at every file of the passes made while the
  // writers go on, so that the last pass holds them off.
  struct Case {
    const char* name;
    bool throughout;
  };
  for (const Case& c : {Case{"one save", false}, Case{"saves throughout", true}}) {
    SCOPED_TRACE(c.name);
    bool saved = false;
    int unanswered = 0;
    size_t held_steps = 0;
    safety::CopyRules hooks;
    hooks.before_snapshot_copy = [&](const safety::SnapshotStep& step) {
      if (step.held) {
        ++held_steps;
        return 0;
      }
      if (c.throughout || !saved) {
        saved = true;
        if (!save_from_another_thread()) ++unanswered;
      }
      return 0;
    };
    const int saves_before = saves_;
    fs::path copy = backup(hooks);
    EXPECT_EQ(unanswered, 0) << "a save waited for the copy of its book";
    EXPECT_GT(saves_, saves_before);
    expect_one_saved_state(copy / "books" / book_);
    if (!c.throughout) {
      EXPECT_EQ(held_steps, 0u);
      // The save came in before the copy was taken again: the backup holds it.
      EXPECT_EQ(read_file(copy / "books" / book_ / "catalog.json"), read_file(book_dir() / "catalog.json"));
    } else {
      // The writers were held off only while what changed was read, never the whole book.
      EXPECT_GT(held_steps, 0u);
      EXPECT_LT(held_steps, 12u);
    }
    fs::remove_all(home_.data_root() / "backups");
  }
}

TEST_F(BackupWhileSavingTest, WhatVanishesOrChangesKindBetweenPassesIsTakenAsItIsAtTheEnd) {
  // Files, folders and links that change between the first pass and the next (a save comes in
  // at the first step) end up in the backup as the book holds them when the copy is whole.
  const fs::path book = book_dir();
  write_file(book / "notes" / "gone.md", "删掉");
  write_file(book / "notes" / "becomes-folder", "文件");
  fs::create_directories(book / "notes" / "becomes-file");
  write_file(book / "notes" / "becomes-file" / "inner.md", "里面");
  fs::create_symlink("../catalog.json", book / "notes" / "link");
  bool changed = false;
  safety::CopyRules hooks;
  hooks.before_snapshot_copy = [&](const safety::SnapshotStep& step) {
    if (changed || step.held) return 0;
    changed = true;
    fs::remove(book / "notes" / "gone.md");
    fs::remove(book / "notes" / "becomes-folder");
    write_file(book / "notes" / "becomes-folder" / "new.md", "新的");
    fs::remove_all(book / "notes" / "becomes-file");
    write_file(book / "notes" / "becomes-file", "现在是文件");
    fs::remove(book / "notes" / "link");
    fs::create_symlink("../book.json", book / "notes" / "link");
    EXPECT_TRUE(save_from_another_thread());
    return 0;
  };
  fs::path copy = backup(hooks) / "books" / book_;
  ASSERT_TRUE(changed);
  EXPECT_FALSE(fs::exists(copy / "notes" / "gone.md"));
  EXPECT_EQ(read_file(copy / "notes" / "becomes-folder" / "new.md"), "新的");
  EXPECT_EQ(read_file(copy / "notes" / "becomes-file"), "现在是文件");
  EXPECT_EQ(fs::read_symlink(copy / "notes" / "link"), "../book.json");
  expect_one_saved_state(copy);
}

TEST_F(BackupWhileSavingTest, AFileThatCannotBeReadFailsTheBackupNamingIt) {
  // In a pass without the writers and in the last one with them held off alike.
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "held" : "not held");
    safety::CopyRules hooks;
    hooks.before_snapshot_copy = [&](const safety::SnapshotStep& step) {
      if (!step.held && held) {
        EXPECT_TRUE(save_from_another_thread());
        return 0;
      }
      return step.relative.filename() == "catalog.json" ? EIO : 0;
    };
    store::WorkspaceWriter workspace;
    auto made = safety::make_workspace_backup("manual", "workspace_backup_test", hooks);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "复制失败 " + (book_dir() / "catalog.json").string() + ": Input/output error (os error 5)");
    EXPECT_TRUE(fs::is_empty(home_.data_root() / "backups" / "manual"));
  }
  // Nothing the book holds was touched: it still reads as one saved state.
  expect_one_saved_state(book_dir());
}

}  // namespace
}  // namespace testing_support
