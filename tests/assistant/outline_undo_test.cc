// Snapshots of an outline folder and putting it back.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include "assistant/outline_snapshot.h"
#include "tests/support/temp_home.h"

namespace testing_support {
namespace {

using assistant::OutlineSnapshot;

class OutlineSnapshotTest : public HomeTest {
 protected:
  fs::path outline() { return home_.home() / "Documents" / "Tandrel" / "books" / "b1" / "outline"; }
};

TEST_F(OutlineSnapshotTest, WalkTakesTextFilesAndNeverEntersLinkedFolders) {
  write_file(outline() / "basic" / "type.md", "玄幻");
  write_file(outline() / "plot" / "events.json", "[]");
  write_file(outline() / "cover.bin", std::string("\xff\xfe\x00", 3));
  write_file(outline() / ".git" / "config", "x");
  write_file(home_.home() / "elsewhere" / "secret.md", "外部");
  fs::create_directory_symlink(home_.home() / "elsewhere", outline() / "linked");
  fs::create_directory_symlink(outline(), outline() / "basic" / "loop");
  fs::create_symlink(outline() / "basic" / "type.md", outline() / "alias.md");
  ASSERT_EQ(::mkfifo((outline() / "pipe.md").c_str(), 0600), 0);

  auto snapshot = assistant::snapshot_book_outline("b1");
  EXPECT_TRUE(snapshot.complete);
  std::map<std::string, std::optional<std::string>> expected = {
      {"alias.md", "玄幻"}, {"basic/type.md", "玄幻"}, {"cover.bin", std::nullopt}, {"plot/events.json", "[]"}};
  EXPECT_EQ(snapshot.files, expected);
  EXPECT_TRUE(assistant::snapshot_book_outline("missing").files.empty());
}

TEST_F(OutlineSnapshotTest, RestorePutsBackChangedAndDeletedFilesAndRemovesNewOnes) {
  write_file(outline() / "basic" / "type.md", "都市");
  write_file(outline() / "detail" / "01.md", "卷一");
  write_file(outline() / "cover.bin", std::string("\xff", 1));
  auto snapshot = assistant::snapshot_book_outline("b1");

  write_file(outline() / "basic" / "type.md", "玄幻");
  fs::remove_all(outline() / "detail");
  write_file(outline() / "detail2" / "new.md", "新");
  write_file(outline() / "cover.bin", "changed");
  ASSERT_TRUE(assistant::restore_outline_snapshot("b1", snapshot));
  EXPECT_EQ(read_file(outline() / "basic" / "type.md"), "都市");
  EXPECT_EQ(read_file(outline() / "detail" / "01.md"), "卷一");
  EXPECT_FALSE(fs::exists(outline() / "detail2" / "new.md"));
  EXPECT_TRUE(fs::is_directory(outline() / "detail2"));  // folders stay
  EXPECT_EQ(read_file(outline() / "cover.bin"), "changed");  // no text recorded: left alone

  // An empty snapshot (no outline folder then) removes every file now present.
  ASSERT_TRUE(assistant::restore_outline_snapshot("b1", OutlineSnapshot{}));
  std::vector<std::pair<std::string, fs::path>> left;
  assistant::list_files_relative(outline(), outline(), left);
  EXPECT_TRUE(left.empty());
}

TEST_F(OutlineSnapshotTest, RestoreNeverWritesOutsideTheOutlineThroughLinks) {
  write_file(outline() / "basic" / "type.md", "都市");
  write_file(outline() / "detail" / "01.md", "卷一");
  auto snapshot = assistant::snapshot_book_outline("b1");
  fs::path outside = home_.home() / "outside";
  write_file(outside / "type.md", "外部");
  write_file(outside / "notes.txt", "外部笔记");
  // A link to a file outside took the place of a recorded file: the link is replaced.
  fs::remove(outline() / "detail" / "01.md");
  fs::create_symlink(outside / "notes.txt", outline() / "detail" / "01.md");
  ASSERT_TRUE(assistant::restore_outline_snapshot("b1", snapshot));
  EXPECT_EQ(read_file(outside / "notes.txt"), "外部笔记");
  EXPECT_FALSE(fs::is_symlink(outline() / "detail" / "01.md"));
  EXPECT_EQ(read_file(outline() / "detail" / "01.md"), "卷一");

  // A link to an outside folder took the place of a recorded folder: nothing goes through it.
  fs::remove_all(outline() / "basic");
  fs::create_directory_symlink(outside, outline() / "basic");
  EXPECT_FALSE(assistant::restore_outline_snapshot("b1", snapshot));
  EXPECT_EQ(read_file(outside / "type.md"), "外部");

  // A linked outline folder is neither recorded nor restored into.
  fs::remove_all(outline());
  fs::create_directory_symlink(outside, outline());
  auto linked = assistant::snapshot_book_outline("b1");
  EXPECT_TRUE(linked.files.empty());
  EXPECT_FALSE(assistant::restore_outline_snapshot("b1", OutlineSnapshot{}));
  EXPECT_TRUE(fs::exists(outside / "notes.txt"));
}

TEST_F(OutlineSnapshotTest, LinksComeBackAsLinksAndOnlyTheBooksTargetsAreWritten) {
  const fs::path book = outline().parent_path();
  const fs::path outside = home_.home() / "outside";
  write_file(book / "notes" / "type.md", "都市");
  write_file(book / "notes" / "time.md", "近代");
  write_file(outside / "far.md", "外部");
  fs::create_directories(outline() / "basic");
  fs::create_symlink("../../notes/type.md", outline() / "basic" / "type.md");
  fs::create_symlink("../../notes/time.md", outline() / "basic" / "time.md");
  fs::create_symlink(outside / "far.md", outline() / "basic" / "far.md");
  fs::create_symlink("nowhere.md", outline() / "basic" / "gone.md");
  auto snapshot = assistant::snapshot_book_outline("b1");
  std::map<std::string, std::optional<std::string>> files = {
      {"basic/far.md", std::nullopt}, {"basic/time.md", "近代"}, {"basic/type.md", "都市"}};
  EXPECT_EQ(snapshot.files, files);  // the far side is not read
  EXPECT_EQ(snapshot.links.size(), 4u);

  // The turn wrote through one link, replaced another by a plain file, removed the dangling
  // one and changed the far file (as someone outside the book might).
  write_file(book / "notes" / "type.md", "玄幻");
  fs::remove(outline() / "basic" / "time.md");
  write_file(outline() / "basic" / "time.md", "上古");
  fs::remove(outline() / "basic" / "gone.md");
  write_file(outside / "far.md", "外部改过");
  ASSERT_TRUE(assistant::restore_outline_snapshot("b1", snapshot));
  for (const char* name : {"type.md", "time.md", "far.md", "gone.md"})
    EXPECT_TRUE(fs::is_symlink(outline() / "basic" / name)) << name;
  EXPECT_EQ(fs::read_symlink(outline() / "basic" / "time.md"), "../../notes/time.md");
  EXPECT_EQ(fs::read_symlink(outline() / "basic" / "gone.md"), "nowhere.md");
  EXPECT_EQ(read_file(book / "notes" / "type.md"), "都市");
  EXPECT_EQ(read_file(book / "notes" / "time.md"), "近代");
  EXPECT_EQ(read_file(outside / "far.md"), "外部改过");  // never written from the book

  // A recorded link now leading out of the book is put back, not written through.
  fs::remove(outline() / "basic" / "type.md");
  fs::create_symlink(outside / "far.md", outline() / "basic" / "type.md");
  ASSERT_TRUE(assistant::restore_outline_snapshot("b1", snapshot));
  EXPECT_EQ(fs::read_symlink(outline() / "basic" / "type.md"), "../../notes/type.md");
  EXPECT_EQ(read_file(outside / "far.md"), "外部改过");
}

TEST_F(OutlineSnapshotTest, ABoundedWalkThatStopsShortDeletesNothingOnRestore) {
  for (int i = 0; i < 5; ++i) write_file(outline() / "detail" / (std::to_string(i) + ".md"), "卷");
  OutlineSnapshot snapshot;
  assistant::snapshot_outline_files(outline(), outline(), snapshot, {.max_files = 3});
  EXPECT_FALSE(snapshot.complete);
  EXPECT_EQ(snapshot.files.size(), 3u);
  write_file(outline() / "detail" / "9.md", "新");
  ASSERT_TRUE(assistant::restore_outline_snapshot("b1", snapshot));
  EXPECT_TRUE(fs::exists(outline() / "detail" / "9.md"));
  std::vector<std::pair<std::string, fs::path>> files;
  EXPECT_TRUE(assistant::list_files_relative(outline(), outline(), files));
  EXPECT_EQ(files.size(), 6u);
}

}  // namespace
}  // namespace testing_support
