// A restore brings no link that leads out of the book: a crafted backup whose chapter file links
// to an outside file would show that text as the chapter and take the next save there. Links
// that stay inside their book (or, outside the books, inside the data root) come back as links;
// the live workspace's own links stay the author's.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "safety/restore.h"
#include "safety/restore_links.h"
#include "tests/safety/workspace_tree.h"

namespace testing_support {
namespace {

// Fixture for restoring hand-built backups: backup() names a folder under the data root's
// backups/manual, where restore_backup_by_name looks for it by name, and outside() is a folder in
// the home that the cases treat as lying outside the data root.
class RestoreLinksTest : public HomeTest {
 protected:
  fs::path root() const { return home_.data_root(); }
  fs::path outside() const { return home_.home() / "outside"; }
  fs::path backup(const std::string& name) const { return root() / "backups" / "manual" / name; }
  // Creates the parent folders first, since create_symlink does not; the target is stored exactly
  // as given, so a relative target resolves from the link's own folder and need not exist.
  void link(const fs::path& at, const fs::path& target) {
    fs::create_directories(at.parent_path());
    fs::create_symlink(target, at);
  }
};

TEST_F(RestoreLinksTest, LinksLeadingOutOfTheirBookOrTheRootAreLeftOutAndNamed) {
  write_file(outside() / "secret.txt", "外面的文件");
  write_file(root() / "books" / "live" / "book.json", "现在的书");
  // The author's own link in a folder the restore lays over stays.
  link(root() / "covers" / "mine.png", outside() / "secret.txt");

  const fs::path b = backup("workspace_backup_20250101_000000");
  const fs::path book = b / "books" / "b1";
  write_file(book / "book.json", "备份的书");
  write_file(book / "volumes" / "default" / "c4.md", "第四章");
  write_file(b / "books" / "b2" / "book.json", "另一本");
  write_file(b / "covers" / "a.png", "a");
  // `at` is relative both to the backup and, after the restore, to the data root; when `kept` is
  // true the link must come back with the very same target text.
  struct Case {
    fs::path at;  // below the backup
    fs::path target;
    bool kept;
  };
  const std::string live_root = root().string();
  // Worked cases: c2 climbs from volumes/default up to books and into b2, which is inside the data
  // root but outside book b1, so it is dropped; c7 ends at b1's own book.json but climbs to books
  // on the way, and is still dropped; c5 names the live root's path of the same book and is kept;
  // hop is dropped because the link it leads to goes to /etc; settings/dangling stays inside the
  // root, though nothing is there, and is kept.
  const Case cases[] = {
      {"books/b1/volumes/default/c1.md", outside() / "secret.txt", false},
      {"books/b1/volumes/default/c2.md", "../../../b2/book.json", false},
      {"books/b1/volumes/default/c3.md", "c4.md", true},
      {"books/b1/volumes/default/c5.md", live_root + "/books/b1/volumes/default/c4.md", true},
      {"books/b1/volumes/default/c6.md", live_root + "/books/b2/book.json", false},
      {"books/b1/volumes/default/c7.md", "../default/../../../b1/book.json", false},
      {"books/b1/volumes/v2", "default", true},
      {"books/b1/volumes/v3", "v2/../../..", false},
      {"books/b1/hop", "volumes/hop2", false},
      {"books/b1/volumes/hop2", "/etc", false},
      {"books/b3", "b1", false},
      {"settings/book", "../books/b1/book.json", true},
      {"settings/out", "../../outside/secret.txt", false},
      {"settings/dangling", "../nowhere/at/all", true},
  };
  for (const auto& c : cases) link(b / c.at, c.target);

  auto done = safety::restore_backup_by_name("workspace_backup_20250101_000000", "manual");
  ASSERT_TRUE(done.has_value()) << done.error();
  std::string named;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at.string());
    struct stat st{};
    // lstat looks at the link itself, so a kept link that dangles still counts as present; a
    // dropped link must leave no entry at all.
    bool present = ::lstat((root() / c.at).c_str(), &st) == 0;
    EXPECT_EQ(present, c.kept);
    if (present) {
      EXPECT_EQ(fs::read_symlink(root() / c.at), c.target);
    }
  }
  // The answer lists each dropped link by its path below the data root, in sorted order, joined
  // with the Chinese enumeration comma.
  EXPECT_EQ(*done,
            "数据已从备份 workspace_backup_20250101_000000 恢复；备份中以下链接指向所在书籍或数据目录之外，未恢复: "
            "books/b1/hop、books/b1/volumes/default/c1.md、books/b1/volumes/default/c2.md、"
            "books/b1/volumes/default/c6.md、books/b1/volumes/default/c7.md、books/b1/volumes/hop2、"
            "books/b1/volumes/v3、books/b3、settings/out");
  // c3 came back as a relative link, so reading it gives c4's text.
  EXPECT_EQ(read_file(root() / "books" / "b1" / "volumes" / "default" / "c3.md"), "第四章");
  EXPECT_TRUE(fs::is_symlink(root() / "covers" / "mine.png"));
  EXPECT_EQ(read_file(outside() / "secret.txt"), "外面的文件");
}

TEST_F(RestoreLinksTest, ABooksOnlyRestoreLeavesOutLinksTooAndAPlainOneAnswersAsEver) {
  write_file(outside() / "secret.txt", "外面的文件");
  // A books-only backup holds book folders at its top (b1, not books/b1), yet the dropped link is
  // still named by its path under books.
  const fs::path b = backup("books_backup_20250101_000000");
  write_file(b / "b1" / "book.json", "书");
  link(b / "b1" / "volumes" / "default" / "c1.md", outside() / "secret.txt");
  auto done = safety::restore_backup_by_name("books_backup_20250101_000000", "manual");
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(*done, "数据已从备份 books_backup_20250101_000000 恢复；备份中以下链接指向所在书籍或数据目录之外，未恢复: "
                   "books/b1/volumes/default/c1.md");
  EXPECT_FALSE(fs::exists(root() / "books" / "b1" / "volumes" / "default" / "c1.md"));
  EXPECT_EQ(read_file(root() / "books" / "b1" / "book.json"), "书");

  // With the outside link gone, the same restore answers the bare message with no list.
  fs::remove(b / "b1" / "volumes" / "default" / "c1.md");
  auto plain = safety::restore_backup_by_name("books_backup_20250101_000000", "manual");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, "数据已从备份 books_backup_20250101_000000 恢复");
}

}  // namespace
}  // namespace testing_support
