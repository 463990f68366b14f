// A chapter save or move cut off by a kill at any step on disk, then the book opened again:
// one file per chapter holding the newest text that landed, the entry as the change meant it
// once that text landed, counts and totals equal to the files, and nothing left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "core/word_count.h"
#include "library/catalog_sync.h"
#include "library/chapter_commands.h"
#include "shell/headless/headless_shell.h"
#include "safety/version_manifest.h"
#include "tests/library/library_fixture.h"
#include "tests/library/step_child.h"

namespace testing_support {
namespace {

using core::json;

struct Change {
  const char* name;
  bool move;         // to the second volume
  bool new_text;     // with a new text
  bool api = false;  // through the local API's route instead of the command
};

// Printed by name, so that the test's name stays the same from build to build.
void PrintTo(const Change& change, std::ostream* out) { *out << change.name; }

class ChapterKillTest : public BookTest, public ::testing::WithParamInterface<Change> {
 protected:
  std::string from_ = add_volume("甲卷");
  std::string to_ = add_volume("乙卷");
  const std::string old_text_ = "# 第一章\n\n旧的正文，一共十几个字。";
  const std::string new_text_ = "# 第一章\n\n新写的正文，比原来长了许多许多，也多了几句话。\n\n第二段。";
  std::string chapter_ = add_chapter(from_, "第一章", old_text_);
  std::string other_ = add_chapter(from_, "第二章", "别的章节");

  std::vector<std::string> update_args(long die_before, const fs::path& text_file) const {
    const Change& c = GetParam();
    return {c.api ? "api-update" : "update", std::to_string(die_before), book_, chapter_, "新标题", c.move ? to_ : "-",
            c.new_text ? text_file.string() : "-"};
  }
};

TEST_P(ChapterKillTest, TheNextOpenHealsAKillAtEveryStep) {
  const Change& change = GetParam();
  const fs::path text_file = home_.home() / "new-text.md";
  write_file(text_file, new_text_);

  // The whole change once, to learn its steps.
  std::vector<std::string> steps;
  {
    TempHome run;
    fs::copy(home_.home() / "Documents", run.home() / "Documents", fs::copy_options::recursive);
    fs::path log = run.home() / "steps.log";
    ASSERT_EQ(run_child(run.home(), update_args(0, text_file), log), 0);
    steps = read_lines(log);
  }
  ASSERT_GE(steps.size(), 6u);
  // The step that puts the chapter's new file (or its moved file) in place. Steps on helper
  // threads can come in another order from run to run, so each run's own log tells whether
  // it was taken.
  const std::string landing_suffix = "/volumes/" + (change.move ? to_ : from_) + "/" + chapter_ + ".md";
  auto lands = [&](const std::vector<std::string>& taken) {
    return std::any_of(taken.begin(), taken.end(), [&](const std::string& s) {
      return s.starts_with("rename ") && s.ends_with(landing_suffix);
    });
  };
  ASSERT_TRUE(lands(steps)) << "no step puts the chapter file in place";

  for (size_t die = 1; die <= steps.size() + 1; ++die) {
    const std::string label = die <= steps.size() ? "killed before step " + std::to_string(die) + ": " + steps[die - 1]
                                                   : "not killed";
    SCOPED_TRACE(label);
    TempHome run;
    fs::copy(home_.home() / "Documents", run.home() / "Documents", fs::copy_options::recursive);
    const fs::path log = run.home() / "steps.log";
    ASSERT_EQ(run_child(run.home(), update_args(static_cast<long>(die), text_file), log),
              die <= steps.size() ? 86 : 0);
    const bool landed = lands(read_lines(log));
    ASSERT_EQ(run_child(run.home(), {"open", book_}), 0);

    const fs::path book = run.home() / "Documents" / "Tandrel" / "books" / book_;
    const std::string& volume_now = landed && change.move ? to_ : from_;
    const std::string text_now = landed && change.new_text ? new_text_ : old_text_;

    // One file per chapter, in the folder of the volume that lists it.
    json catalog = json::parse(read_file(book / "catalog.json"));
    std::multiset<std::string> listed;
    int64_t words = 0;
    size_t chapters = 0;
    for (const auto& volume : catalog["volumes"]) {
      for (const auto& c : volume["chapters"]) {
        std::string volume_id = volume["id"];
        std::string id = c["id"];
        listed.insert(volume_id + "/" + id + ".md");
        std::string text = read_file(book / "volumes" / volume_id / (id + ".md"));
        EXPECT_EQ(c["wordCount"], core::count_words(text)) << id;
        words += core::count_words(text);
        ++chapters;
        if (id == chapter_) {
          EXPECT_EQ(volume_id, volume_now);
          EXPECT_EQ(text, text_now);
          EXPECT_EQ(c["title"], landed ? "新标题" : "第一章");
        }
      }
    }
    EXPECT_EQ(chapter_files(book / "volumes"), listed);
    EXPECT_EQ(chapters, 2u);
    json meta = json::parse(read_file(book / "book.json"));
    EXPECT_EQ(meta["wordCount"], words);
    EXPECT_EQ(meta["chapterCount"], chapters);

    // Nothing left behind: no temporary file, no note, every snapshot listed.
    for (const auto& entry : fs::recursive_directory_iterator(book)) {
      std::string name = entry.path().filename().string();
      EXPECT_FALSE(name.starts_with(".tandrel-tmp-")) << entry.path();
      EXPECT_NE(name, ".chapter-change.json");
    }
    auto versions = safety::read_version_manifest(book_, chapter_);
    ASSERT_TRUE(versions) << versions.error();
    std::set<std::string> snapshots;
    for (const auto& v : *versions) snapshots.insert(v.file_name);
    const fs::path version_dir = book / "versions" / chapter_;
    if (fs::exists(version_dir)) {
      for (const auto& file : fs::directory_iterator(version_dir)) {
        if (file.path().extension() != ".md") continue;
        EXPECT_TRUE(snapshots.contains(file.path().filename().string())) << file.path();
      }
    }

    // Deleted now, the chapter stays deleted through the next rescan: no copy brings it back.
    expect_deleted_for_good(book, book_, chapter_);
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, ChapterKillTest,
                         ::testing::Values(Change{"MoveWithNewText", true, true}, Change{"NewText", false, true},
                                           Change{"Move", true, false}, Change{"ApiMoveWithNewText", true, true, true},
                                           Change{"ApiNewText", false, true, true}, Change{"ApiMove", true, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace testing_support
