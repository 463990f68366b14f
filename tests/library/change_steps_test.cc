// Chapter and volume changes stopped at every step on disk, by a kill or by the step failing:
// a change that answered an error left the book as it was; one that answered success, or was
// killed, is wholly old or wholly new once the book is opened again, with every count and the
// book's totals equal to the files, one file per listed chapter and no note left behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "core/word_count.h"
#include "library/catalog_sync.h"
#include "library/chapter_commands.h"
#include "shell/headless/headless_shell.h"
#include "tests/library/library_fixture.h"
#include "tests/library/step_child.h"

namespace testing_support {
namespace {

using core::json;

enum class Kind { Create, Delete, Restore, UpdateText, MoveWithText, DeleteEmptyVolume, DeleteVolumeMoving, ApiDeleteVolume };

struct Flow {
  const char* name;
  Kind kind;
};

void PrintTo(const Flow& flow, std::ostream* out) { *out << flow.name; }

const std::string kOldText = "# 开篇\n\n旧的正文，一共十几个字。";
const std::string kOtherText = "别的章节，几个字。";
const std::string kOtherSaved = "别的章节，改过一次。";
const std::string kNewText = "# 另一个开头\n\n新写的正文，比原来长了许多许多，也多了几句话。\n\n第二段。";

// What the author sees of the book: each volume's title, then its chapters' titles and texts,
// in catalog order (ids left out: a created chapter gets a new one in every run).
std::string view(const fs::path& book) {
  json catalog = json::parse(read_file(book / "catalog.json"));
  std::string out;
  for (const auto& volume : catalog["volumes"]) {
    out += "[" + volume["title"].get<std::string>() + "]\n";
    for (const auto& c : volume["chapters"]) {
      fs::path file = book / "volumes" / volume["id"].get<std::string>() / (c["id"].get<std::string>() + ".md");
      out += c["title"].get<std::string>() + ": " + (fs::exists(file) ? read_file(file) : "(no file)") + "\n";
    }
  }
  return out;
}

// Counts equal to the files, totals equal to the counts, one file per listed chapter, no note
// and no temporary file left (the versions folders are the versions' own business).
void expect_whole(const fs::path& book) {
  json catalog = json::parse(read_file(book / "catalog.json"));
  std::multiset<std::string> listed;
  int64_t words = 0;
  int64_t chapters = 0;
  for (const auto& volume : catalog["volumes"]) {
    for (const auto& c : volume["chapters"]) {
      std::string file = volume["id"].get<std::string>() + "/" + c["id"].get<std::string>() + ".md";
      listed.insert(file);
      // The window groups a chapter by its own volumeId: when set, it names the volume holding it.
      if (!c["volumeId"].is_null()) {
        EXPECT_EQ(c["volumeId"], volume["id"]) << file;
      }
      int64_t counted = core::count_words(read_file(book / "volumes" / file));
      EXPECT_EQ(c["wordCount"], counted) << file;
      words += counted;
      ++chapters;
    }
  }
  EXPECT_EQ(chapter_files(book / "volumes"), listed);
  json meta = json::parse(read_file(book / "book.json"));
  EXPECT_EQ(meta["wordCount"], words);
  EXPECT_EQ(meta["chapterCount"], chapters);
  for (auto it = fs::recursive_directory_iterator(book); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path() == book / "versions") {
      it.disable_recursion_pending();
      continue;
    }
    std::string name = it->path().filename().string();
    EXPECT_FALSE(name.starts_with(".tandrel-tmp-")) << it->path();
    EXPECT_NE(name, ".chapter-change.json");
    EXPECT_NE(name, ".volume-removal.json");
  }
}

// Staged files in the book's own folder (where catalog.json and book.json are staged).
std::vector<std::string> staged_in(const fs::path& book) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(book)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".tandrel-tmp-")) names.push_back(name);
  }
  return names;
}

class ChangeStepsTest : public BookTest, public ::testing::WithParamInterface<Flow> {
 protected:
  std::string first_ = add_volume("甲卷");
  std::string second_ = add_volume("乙卷");
  std::string chapter_ = add_chapter(first_, "第一章", kOldText);
  std::string other_ = add_chapter(first_, "第二章", kOtherText);
  std::string version_;

  void SetUp() override {
    write_file(text_file(), kNewText);
    switch (GetParam().kind) {
      case Kind::Restore:
        // A version of the old text, then a newer text that the restore replaces.
        version_ = h_.ok("create_chapter_version", {{"bookId", book_}, {"chapterId", chapter_}, {"kind", "manual"}})["id"];
        h_.ok("update_chapter", {{"id", chapter_}, {"bookId", book_}, {"data", {{"content", kNewText}}}});
        break;
      case Kind::DeleteEmptyVolume:
        fs::create_directories(book_dir() / "volumes" / second_);
        break;
      case Kind::DeleteVolumeMoving: {
        // A hand-edited catalog that lists the volume twice, first without chapters.
        json cat = catalog();
        json empty = cat["volumes"][0];
        empty["chapters"] = json::array();
        cat["volumes"].insert(cat["volumes"].begin(), empty);
        write_file(book_dir() / "catalog.json", cat.dump(2));
        break;
      }
      default:
        break;
    }
  }

  fs::path text_file() const { return home_.home() / "new-text.md"; }

  std::vector<std::string> args(long step) const {
    std::string n = std::to_string(step);
    switch (GetParam().kind) {
      case Kind::Create:
        return {"create", n, book_, first_, "新的一章", text_file().string()};
      case Kind::Delete:
        return {"delete", n, book_, chapter_};
      case Kind::Restore:
        return {"restore", n, book_, chapter_, version_};
      case Kind::UpdateText:
        return {"update", n, book_, chapter_, "新标题", "-", text_file().string()};
      case Kind::MoveWithText:
        return {"update", n, book_, chapter_, "新标题", second_, text_file().string()};
      case Kind::DeleteEmptyVolume:
        return {"delete-volume", n, book_, second_};
      case Kind::DeleteVolumeMoving:
        return {"delete-volume", n, book_, first_};
      case Kind::ApiDeleteVolume:
        return {"api-delete-volume", n, book_, first_};
    }
    return {};
  }

  // A copy of the data root in a fresh HOME, for one run.
  void copy_into(const TempHome& run) const {
    fs::copy(home_.home() / "Documents", run.home() / "Documents", fs::copy_options::recursive);
  }
  fs::path book_in(const TempHome& run) const { return run.data_root() / "books" / book_; }

  // The steps of the whole change and the book as it leaves it.
  void learn(std::vector<std::string>& steps, std::string& after) const {
    TempHome run;
    copy_into(run);
    fs::path log = run.home() / "steps.log";
    ASSERT_EQ(run_child(run.home(), args(0), log), 0);
    steps = read_lines(log);
    after = view(book_in(run));
    ASSERT_EQ(run_child(run.home(), {"open", book_}), 0);
    EXPECT_EQ(view(book_in(run)), after);
    expect_whole(book_in(run));
  }
};

TEST_P(ChangeStepsTest, AKillAtAnyStepLeavesTheOldOrTheNewBook) {
  const std::string before = view(book_dir());
  std::vector<std::string> steps;
  std::string after;
  ASSERT_NO_FATAL_FAILURE(learn(steps, after));
  ASSERT_NE(before, after);
  ASSERT_GE(steps.size(), 2u);
  for (size_t die = 1; die <= steps.size(); ++die) {
    SCOPED_TRACE("killed before step " + std::to_string(die) + ": " + steps[die - 1]);
    TempHome run;
    copy_into(run);
    ASSERT_EQ(run_child(run.home(), args(static_cast<long>(die))), 86);
    ASSERT_EQ(run_child(run.home(), {"open", book_}), 0);
    std::string now = view(book_in(run));
    EXPECT_TRUE(now == before || now == after) << now;
    expect_whole(book_in(run));
  }
}

TEST_P(ChangeStepsTest, AnErrorAtAnyStepMeansNothingChanged) {
  const std::string before = view(book_dir());
  std::vector<std::string> steps;
  std::string after;
  ASSERT_NO_FATAL_FAILURE(learn(steps, after));
  for (int err : {EIO, ENOSPC, EACCES}) {
    for (size_t fail = 1; fail <= steps.size(); ++fail) {
      SCOPED_TRACE("errno " + std::to_string(err) + " at step " + std::to_string(fail) + ": " + steps[fail - 1]);
      TempHome run;
      copy_into(run);
      const fs::path book = book_in(run);
      int answered = run_child(run.home(), args(static_cast<long>(fail)), {}, err);
      ASSERT_TRUE(answered == 0 || answered == 1) << answered;
      std::string expected = answered == 0 ? after : before;
      EXPECT_EQ(view(book), expected);
      // Whatever was staged beside the failed step is gone before the command answers.
      EXPECT_EQ(staged_in(book), std::vector<std::string>{});

      // Another chapter of the book saved at once, before any rescan, then the book opened again:
      // nothing of what the answer said failed comes back.
      library::UpdateChapterRequest save;
      save.content = kOtherSaved;
      ASSERT_TRUE(library::update_chapter(other_, std::move(save), book_));
      expected.replace(expected.find(kOtherText), kOtherText.size(), kOtherSaved);
      ASSERT_EQ(run_child(run.home(), {"open", book_}), 0);
      EXPECT_EQ(view(book), expected);
      expect_whole(book);

      // Nor does a deleted chapter.
      expect_deleted_for_good(book, book_, chapter_);
      expect_whole(book);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Flows, ChangeStepsTest,
                         ::testing::Values(Flow{"CreateChapter", Kind::Create}, Flow{"DeleteChapter", Kind::Delete},
                                           Flow{"RestoreVersion", Kind::Restore},
                                           Flow{"UpdateText", Kind::UpdateText},
                                           Flow{"MoveWithText", Kind::MoveWithText},
                                           Flow{"DeleteEmptyVolume", Kind::DeleteEmptyVolume},
                                           Flow{"DeleteVolumeMovingChapters", Kind::DeleteVolumeMoving},
                                           Flow{"ApiDeleteVolumeKeepingChapters", Kind::ApiDeleteVolume}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace testing_support
