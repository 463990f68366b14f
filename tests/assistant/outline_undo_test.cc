// What a turn changed in an outline folder, and taking back only that.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <functional>

#include "assistant/outline_snapshot.h"
#include "assistant/turn_changes.h"
#include "planning/workshop_saves.h"
#include "tests/support/temp_home.h"

namespace testing_support {
namespace {

using assistant::TurnChanges;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class OutlineUndoTest : public HomeTest {
 protected:
  fs::path book() { return home_.home() / "Documents" / "Tandrel" / "books" / "b1"; }
  fs::path outline() { return book() / "outline"; }
  // Runs `tool` as one outline-writing tool call of the turn.
  void tool(TurnChanges& turn, const std::function<void()>& tool) {
    auto watch = turn.begin();
    tool();
    turn.end(watch);
  }
  std::vector<std::string> keys(const assistant::OutlineView& view) {
    std::vector<std::string> out;
    for (const auto& [k, _] : view.entries) out.push_back(k);
    return out;
  }
};

TEST_F(OutlineUndoTest, WalkTakesFilesAndLinksButNeverEntersLinkedFoldersOrHiddenNames) {
  write_file(outline() / "basic" / "type.md", "玄幻");
  write_file(outline() / "cover.bin", std::string("\xff\xfe\x00", 3));
  write_file(outline() / ".git" / "config", "x");
  write_file(outline() / "detail" / ".hidden.md", "x");
  write_file(home_.home() / "elsewhere" / "secret.md", "外部");
  fs::create_directory_symlink(home_.home() / "elsewhere", outline() / "linked");
  fs::create_directory_symlink(outline(), outline() / "basic" / "loop");
  fs::create_symlink(outline() / "basic" / "type.md", outline() / "alias.md");
  ASSERT_EQ(::mkfifo((outline() / "pipe.md").c_str(), 0600), 0);

  auto view = assistant::view_book_outline("b1");
  EXPECT_TRUE(view.complete);
  EXPECT_THAT(keys(view), ElementsAre("alias.md", "basic/loop", "basic/type.md", "cover.bin", "linked"));
  EXPECT_EQ(view.entries["alias.md"].content, view.entries["basic/type.md"].content);
  EXPECT_TRUE(view.entries["cover.bin"].content);  // any bytes, not only text
  EXPECT_FALSE(view.entries["linked"].content);    // a linked folder is never read
  EXPECT_TRUE(assistant::view_book_outline("missing").entries.empty());
}

// The turn wrote some entries; the author then worked on. Undo takes back what the turn did
// where it still stands, keeps what changed since, and leaves the author's own work alone.
TEST_F(OutlineUndoTest, UndoTakesBackOnlyTheTurnsOwnChangesThatStillStand) {
  write_file(outline() / "basic" / "type.md", "都市");
  write_file(outline() / "basic" / "time.md", "近代");
  write_file(outline() / "detail" / "01_第一卷.md", "卷一");
  write_file(outline() / "detail" / "02_旧.md", "旧卷");
  write_file(outline() / "detail" / "03_改.md", "原");
  TurnChanges turn("b1");
  tool(turn, [&] {
    write_file(outline() / "basic" / "type.md", "玄幻");    // changed, then saved again unchanged
    write_file(outline() / "basic" / "time.md", "上古");    // changed, then changed by the author
    fs::remove(outline() / "detail" / "02_旧.md");          // deleted
    write_file(outline() / "detail" / "04_新.md", "新卷");  // created
    write_file(outline() / "plot" / "events.json", "[]");    // created in a new folder
  });
  tool(turn, [&] { write_file(outline() / "detail" / "03_改.md", "改"); });  // a second call
  EXPECT_THAT(turn.changed_paths(), ElementsAre("basic/time.md", "basic/type.md", "detail/02_旧.md",
                                                "detail/03_改.md", "detail/04_新.md", "plot/events.json"));

  // The author's save: rewrites every file, extends volume 1, adds volume 2, edits time and
  // the new volume 4, and deletes the file the turn changed last.
  write_file(outline() / "basic" / "type.md", "玄幻");
  write_file(outline() / "basic" / "time.md", "上古之后");
  write_file(outline() / "detail" / "01_第一卷.md", "卷一，加长");
  write_file(outline() / "detail" / "05_卷二.md", "卷二");
  write_file(outline() / "detail" / "04_新.md", "新卷，作者改过");
  fs::remove(outline() / "detail" / "03_改.md");

  auto report = turn.undo();
  EXPECT_EQ(report.restored, 3u);
  EXPECT_THAT(report.kept, ElementsAre("basic/time.md", "detail/03_改.md", "detail/04_新.md"));
  EXPECT_THAT(report.not_restorable, IsEmpty());
  EXPECT_EQ(read_file(outline() / "basic" / "type.md"), "都市");
  EXPECT_EQ(read_file(outline() / "detail" / "02_旧.md"), "旧卷");
  EXPECT_FALSE(fs::exists(outline() / "plot" / "events.json"));
  EXPECT_TRUE(fs::is_directory(outline() / "plot"));  // folders stay
  EXPECT_EQ(read_file(outline() / "basic" / "time.md"), "上古之后");
  EXPECT_EQ(read_file(outline() / "detail" / "04_新.md"), "新卷，作者改过");
  EXPECT_FALSE(fs::exists(outline() / "detail" / "03_改.md"));
  EXPECT_EQ(read_file(outline() / "detail" / "01_第一卷.md"), "卷一，加长");
  EXPECT_EQ(read_file(outline() / "detail" / "05_卷二.md"), "卷二");
  EXPECT_EQ(assistant::undo_kept_note(report),
            "以下大纲文件在这轮对话之后又被修改过，已保留现在的内容：basic/time.md、detail/03_改.md、detail/04_新.md。");
}

// The author's workshop save, as the save command makes it: each file announced, then written.
void author_save(const std::shared_ptr<planning::WorkshopSaves>& record, const fs::path& outline,
                 const std::vector<std::pair<std::string, std::optional<std::string>>>& files) {
  planning::WorkshopSaves::Save save(record, "b1");
  for (const auto& [path, text] : files) save.announce(path, text);
  for (const auto& [path, text] : files) {
    if (text) write_file(outline / path, *text);
    else fs::remove(outline / path);
  }
}

// While the turn's tools ran, the author saved the workshop: what the save wrote is the
// author's, stays, and is named; only what the tools wrote goes back.
TEST_F(OutlineUndoTest, WhatTheAuthorSavedWhileAToolRanStaysAndIsNamed) {
  auto record = std::make_shared<planning::WorkshopSaves>();
  write_file(outline() / "_meta.md", "meta 1");
  write_file(outline() / "basic" / "type.md", "都市");
  write_file(outline() / "basic" / "time.md", "近代");
  write_file(outline() / "detail" / "00_卷一.md", "卷一");
  write_file(outline() / "detail" / "03_旧.md", "旧");
  write_file(outline() / "detail" / "04_改.md", "原");
  write_file(outline() / "detail" / "05_叠.md", "原");
  TurnChanges turn("b1", uint64_t{1} << 20, {}, record);
  // Call 1: writes the file the author later saves over, and one the author later saves anew.
  tool(turn, [&] {
    write_file(outline() / "detail" / "04_改.md", "工具一");
    write_file(outline() / "detail" / "05_叠.md", "工具一");
  });
  // Call 2 (a shell command sleeping): the author saves; a tool writes one other file.
  tool(turn, [&] {
    author_save(record, outline(),
                {{"_meta.md", "meta 2"},
                 {"basic/type.md", "都市"},  // written again, unchanged
                 {"detail/00_卷一.md", "卷一，加长"},
                 {"detail/01_卷二.md", "卷二"},
                 {"detail/03_旧.md", std::nullopt},
                 {"detail/04_改.md", "作者改"},
                 {"detail/05_叠.md", "作者二"}});
    write_file(outline() / "basic" / "time.md", "上古");
    write_file(outline() / "detail" / "05_叠.md", "工具二");  // over the author's save, in the same call
  });
  // Call 3: a tool writes over a file the author saved during call 2.
  tool(turn, [&] { write_file(outline() / "detail" / "01_卷二.md", "工具三"); });

  auto report = turn.undo();
  EXPECT_EQ(report.restored, 2u);
  EXPECT_EQ(read_file(outline() / "basic" / "time.md"), "近代");
  EXPECT_EQ(read_file(outline() / "detail" / "01_卷二.md"), "卷二");  // back to the author's version
  EXPECT_THAT(report.saved_by_author, ElementsAre("_meta.md", "detail/00_卷一.md", "detail/03_旧.md", "detail/04_改.md"));
  EXPECT_THAT(report.kept, IsEmpty());
  EXPECT_THAT(report.not_restorable, ElementsAre("detail/05_叠.md"));
  EXPECT_EQ(read_file(outline() / "_meta.md"), "meta 2");
  EXPECT_EQ(read_file(outline() / "basic" / "type.md"), "都市");
  EXPECT_EQ(read_file(outline() / "detail" / "00_卷一.md"), "卷一，加长");
  EXPECT_FALSE(fs::exists(outline() / "detail" / "03_旧.md"));
  EXPECT_EQ(read_file(outline() / "detail" / "04_改.md"), "作者改");
  EXPECT_EQ(read_file(outline() / "detail" / "05_叠.md"), "工具二");
  EXPECT_EQ(assistant::undo_kept_note(report),
            "以下大纲文件是你在这轮对话进行时保存的，已保留：_meta.md、detail/00_卷一.md、detail/03_旧.md、"
            "detail/04_改.md。以下大纲文件无法恢复到这轮对话之前的内容：detail/05_叠.md。");
}

// Which saves count for a tool call: one still writing when the call starts does, one done
// before it does not; and the record keeps nothing once no call watches.
TEST_F(OutlineUndoTest, ASaveCountsWhileItOverlapsTheCallAndTheRecordEmptiesAfter) {
  auto record = std::make_shared<planning::WorkshopSaves>();
  write_file(outline() / "basic" / "type.md", "都市");
  write_file(outline() / "basic" / "time.md", "近代");
  TurnChanges turn("b1", uint64_t{1} << 20, {}, record);
  author_save(record, outline(), {{"basic/type.md", "仙侠"}});  // done before the call
  {
    planning::WorkshopSaves::Save open(record, "b1");  // announced before, written during the call
    open.announce("basic/time.md", "上古");
    tool(turn, [&] {
      write_file(outline() / "basic" / "time.md", "上古");
      write_file(outline() / "basic" / "type.md", "玄幻");
    });
  }
  EXPECT_EQ(record->kept(), 0u);
  auto report = turn.undo();
  EXPECT_EQ(read_file(outline() / "basic" / "type.md"), "仙侠");
  EXPECT_EQ(read_file(outline() / "basic" / "time.md"), "上古");
  EXPECT_THAT(report.saved_by_author, ElementsAre("basic/time.md"));
  // Another book's save is not this book's.
  TurnChanges other("b1", uint64_t{1} << 20, {}, record);
  tool(other, [&] {
    planning::WorkshopSaves::Save elsewhere(record, "b2");
    elsewhere.announce("basic/type.md", "玄幻");
    write_file(outline() / "basic" / "type.md", "玄幻");
  });
  other.undo();
  EXPECT_EQ(read_file(outline() / "basic" / "type.md"), "仙侠");
}

TEST_F(OutlineUndoTest, AFileOver16MBThatTheTurnOverwroteComesBack) {
  std::string big(20u << 20, 'a');
  big.replace(0, 6, "开头");
  write_file(outline() / "detail" / "01_大卷.md", big);
  TurnChanges turn("b1");
  tool(turn, [&] { write_file(outline() / "detail" / "01_大卷.md", std::string(62, 'x')); });
  EXPECT_GE(turn.kept_bytes(), big.size());
  auto report = turn.undo();
  EXPECT_EQ(report.restored, 1u);
  EXPECT_EQ(read_file(outline() / "detail" / "01_大卷.md"), big);
}

TEST_F(OutlineUndoTest, PastItsByteBoundATurnKeepsNoCopyAndSaysSo) {
  write_file(outline() / "basic" / "type.md", "都市");
  write_file(outline() / "basic" / "time.md", std::string(2000, 't'));
  TurnChanges turn("b1", /*max_kept_bytes=*/1000);
  tool(turn, [&] {
    write_file(outline() / "basic" / "type.md", "玄幻");
    write_file(outline() / "basic" / "time.md", "上古");
  });
  EXPECT_LE(turn.kept_bytes(), 1000u);
  auto report = turn.undo();
  EXPECT_EQ(read_file(outline() / "basic" / "type.md"), "都市");
  EXPECT_THAT(report.not_restorable, ElementsAre("basic/time.md"));
  EXPECT_EQ(read_file(outline() / "basic" / "time.md"), "上古");
  EXPECT_EQ(assistant::undo_kept_note(report), "以下大纲文件无法恢复到这轮对话之前的内容：basic/time.md。");
}

TEST_F(OutlineUndoTest, LinksComeBackAsLinksAndNothingIsWrittenOutsideTheBook) {
  const fs::path outside = home_.home() / "outside";
  write_file(book() / "notes" / "type.md", "都市");
  write_file(book() / "notes" / "time.md", "近代");
  write_file(outside / "far.md", "外部");
  write_file(outline() / "detail" / "01.md", "卷一");
  fs::create_directories(outline() / "basic");
  fs::create_symlink("../../notes/type.md", outline() / "basic" / "type.md");
  fs::create_symlink("../../notes/time.md", outline() / "basic" / "time.md");
  fs::create_symlink(outside / "far.md", outline() / "basic" / "far.md");
  fs::create_symlink("nowhere.md", outline() / "basic" / "gone.md");
  TurnChanges turn("b1");
  // The turn wrote through one link, replaced another by a plain file, removed the dangling
  // one, and put a link to an outside file where a volume was.
  tool(turn, [&] {
    write_file(book() / "notes" / "type.md", "玄幻");
    fs::remove(outline() / "basic" / "time.md");
    write_file(outline() / "basic" / "time.md", "上古");
    fs::remove(outline() / "basic" / "gone.md");
    fs::remove(outline() / "detail" / "01.md");
    fs::create_symlink(outside / "far.md", outline() / "detail" / "01.md");
  });
  write_file(outside / "far.md", "外部改过");  // someone outside the book
  auto report = turn.undo();
  EXPECT_THAT(report.kept, IsEmpty());
  for (const char* name : {"type.md", "time.md", "far.md", "gone.md"})
    EXPECT_TRUE(fs::is_symlink(outline() / "basic" / name)) << name;
  EXPECT_EQ(fs::read_symlink(outline() / "basic" / "time.md"), "../../notes/time.md");
  EXPECT_EQ(fs::read_symlink(outline() / "basic" / "gone.md"), "nowhere.md");
  EXPECT_EQ(read_file(book() / "notes" / "type.md"), "都市");
  EXPECT_EQ(read_file(book() / "notes" / "time.md"), "近代");
  EXPECT_FALSE(fs::is_symlink(outline() / "detail" / "01.md"));
  EXPECT_EQ(read_file(outline() / "detail" / "01.md"), "卷一");
  EXPECT_EQ(read_file(outside / "far.md"), "外部改过");  // never written from the book

  // A linked folder now standing where a recorded folder was: nothing goes through it.
  TurnChanges second("b1");
  tool(second, [&] { write_file(outline() / "detail" / "01.md", "卷一改"); });
  fs::remove_all(outline() / "detail");
  fs::create_directory_symlink(outside, outline() / "detail");
  write_file(outside / "01.md", "卷一改");
  auto blocked = second.undo();
  EXPECT_EQ(blocked.restored, 0u);
  EXPECT_EQ(read_file(outside / "01.md"), "卷一改");
}

TEST_F(OutlineUndoTest, AWalkCutShortTakesNothingForNewOrDeleted) {
  for (int i = 0; i < 5; ++i) write_file(outline() / "detail" / (std::to_string(i) + ".md"), "卷");
  TurnChanges turn("b1", uint64_t{1} << 20, {.max_files = 3});
  tool(turn, [&] { write_file(outline() / "detail" / "9.md", "新"); });
  EXPECT_THAT(turn.changed_paths(), IsEmpty());
  turn.undo();
  EXPECT_TRUE(fs::exists(outline() / "detail" / "9.md"));
}

}  // namespace
}  // namespace testing_support
