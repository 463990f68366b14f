// Journals and notes act only inside the folder they belong to, never through a link. A
// restore journal whose work folders are links, or that would move a link leading outside into
// the root, and a chapter or volume note naming a volume folder that is a link, are refused:
// named (start log, the answer, the integrity check), left for the author, and nothing outside
// the data root is moved, written or deleted.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/json_write.h"
#include "library/catalog_sync.h"
#include "safety/backups.h"
#include "safety/chapter_change_settle.h"
#include "safety/safety_status.h"
#include "safety/workspace_swap.h"
#include "store/book_files.h"
#include "store/chapter_change.h"
#include "store/paths.h"
#include "store/volume_removal_note.h"
#include "shell/headless/headless_shell.h"
#include "tests/safety/workspace_tree.h"

namespace testing_support {
namespace {

// Book b1 gets a draft meta and an empty catalog. The outside folder holds a fake book and
// chapter, so anything written through a link shows when its tree is compared.
class JournalRefusalTest : public HomeTest {
 protected:
  const std::string book_ = "b1";
  fs::path root() const { return home_.data_root(); }
  fs::path outside() const { return home_.home() / "outside"; }

  void SetUp() override {
    ASSERT_TRUE(write_draft_book_meta(book_));
    ASSERT_TRUE(store::write_catalog(book_, store::Catalog{}));
    write_file(outside() / "books" / "x" / "book.json", "外面的书");
    write_file(outside() / "c1.md", "外面的章节");
    fs::create_directories(root() / "backups" / "manual");
  }

  // True only when check_book_integrity reports an issue with exactly this message and path;
  // otherwise it records a failure naming the message.
  bool names(const std::string& message, const fs::path& path) {
    auto issues = safety::check_book_integrity(book_);
    EXPECT_TRUE(issues.has_value());
    if (!issues) return false;
    for (const auto& issue : *issues)
      if (issue.message == message && issue.path == path.string()) return true;
    ADD_FAILURE() << "not named: " << message;
    return false;
  }
};

// Each field ends with a NUL and empty fields are skipped, so moves_in false drops "I:books" and
// leaves five fields.
std::string swap_journal(const std::string& staging, const std::string& aside, bool moves_in) {
  std::string fields[] = {"tandrel-workspace-swap 1", "S:" + staging, "A:" + aside, "O:books",
                          moves_in ? "I:books" : "", "END"};
  std::string out;
  for (const auto& f : fields) {
    if (f.empty()) continue;
    out += f;
    out.push_back('\0');
  }
  return out;
}

TEST_F(JournalRefusalTest, ARestoreJournalThatWouldActThroughALinkIsRefusedAndTheStartGoesOn) {
  const std::string staging = ".restore-staging-aaaaaaaa", aside = ".restore-old-bbbbbbbb";
  struct Case {
    const char* what;
    bool staging_link, aside_link, staged_entry_link, journal_link;
    const char* named;
  };
  // Each case makes exactly one link; named is the path the refusal must name, relative to the
  // data root.
  const Case cases[] = {
      {"the set-aside folder links out", false, true, false, false, ".restore-old-bbbbbbbb"},
      {"the staging folder links out", true, false, false, false, ".restore-staging-aaaaaaaa"},
      {"a staged entry links out", false, false, true, false, ".restore-staging-aaaaaaaa/books"},
      {"the journal is a link", false, false, false, true, ".restore-journal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root() / staging);
    fs::remove_all(root() / aside);
    if (c.staging_link) fs::create_directory_symlink(outside(), root() / staging);
    else fs::create_directories(root() / staging);
    if (c.staged_entry_link) fs::create_directory_symlink(outside() / "books", root() / staging / "books");
    if (c.aside_link) fs::create_directory_symlink(outside(), root() / aside);
    else if (!c.staging_link && !c.staged_entry_link) fs::create_directories(root() / aside);
    fs::remove(root() / ".restore-journal");
    if (c.journal_link) {
      write_file(outside() / "journal", swap_journal(staging, aside, true));
      fs::create_symlink(outside() / "journal", root() / ".restore-journal");
    } else {
      // When the aside folder is a link, the journal has no "I:books" field.
      write_file(root() / ".restore-journal", swap_journal(staging, aside, !c.aside_link));
    }
    // Both trees are taken after setup, so any move or delete during recovery or start-up shows in
    // the comparisons below.
    Tree before = tree_of(root(), {});
    Tree outside_before = tree_of(outside(), {});

    const std::string refusal = "恢复备份记录 " + (root() / ".restore-journal").string() + " 所列的 " +
                                (root() / c.named).string() +
                                " 是链接或指向数据目录之外，未执行；数据目录保持原样，请核对后删除该记录";
    // Recovery fails with the refusal, and refused_swap_journal reports the same text afterwards.
    auto recovered = safety::recover_workspace_swap(root());
    ASSERT_FALSE(recovered.has_value());
    EXPECT_EQ(recovered.error(), refusal);
    EXPECT_EQ(safety::refused_swap_journal(root()), refusal);
    // A backup refuses rather than copy half a swap; the book is named in the integrity check.
    EXPECT_FALSE(safety::make_workspace_backup("manual", "workspace_backup_20250102_000000").has_value());
    EXPECT_TRUE(names(refusal, root() / ".restore-journal"));
    {
      // The start names it and goes on, with the shelf as it was.
      testing::internal::CaptureStderr();
      CommandHarness harness;
      std::string logged = testing::internal::GetCapturedStderr();
      EXPECT_NE(logged.find(refusal), std::string::npos);
      EXPECT_EQ(harness.ok("get_books").size(), 1u);
    }
    // The start rewrites only the local API's port and token files.
    Tree after = tree_of(root(), {});
    for (const auto& [path, what] : before) {
      if (path != ".server-port" && path != ".server-token") {
        EXPECT_EQ(after[path], what) << path;
      }
    }
    // Nothing outside the data root may change, whichever folder was the link.
    EXPECT_EQ(tree_of(outside(), {}), outside_before);
  }
}

TEST_F(JournalRefusalTest, ChapterAndVolumeNotesNamingALinkedVolumeFolderAreRefusedAndNamed) {
  fs::create_directories(outside() / "vol");
  fs::create_directories(store::book_dir(book_) / "volumes");
  // v9 in the book's volumes folder is a link to outside/vol, the folder each note names.
  fs::create_directory_symlink(outside() / "vol", store::book_dir(book_) / "volumes" / "v9");
  store::CatalogChapter entry;
  entry.id = "c1";
  entry.title = "第一章";
  entry.status = "draft";
  entry.created_at = entry.updated_at = "2024-01-01T00:00:00+00:00";
  const fs::path link = store::book_dir(book_) / "volumes" / "v9";
  struct Case {
    const char* what;
    std::function<void()> note;
    fs::path path;
  };
  const fs::path chapter_note = store::chapter_change_path(book_);
  const fs::path volume_note = store::volume_removal_path(book_);
  // The notes record a move out of v9, a move into v9 carrying "新", and the removal of v9.
  const Case cases[] = {
      {"a move out of it", [&] { ASSERT_TRUE(store::note_chapter_change(book_, store::chapter_change_of("v9", "default", false, entry, std::nullopt))); }, chapter_note},
      {"a move into it", [&] { ASSERT_TRUE(store::note_chapter_change(book_, store::chapter_change_of("default", "v9", false, entry, "新"))); }, chapter_note},
      {"its removal", [&] { ASSERT_TRUE(store::note_volume_removal(book_, "v9")); }, volume_note},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.note();
    Tree before = tree_of(root(), {});
    Tree outside_before = tree_of(outside(), {});
    const std::string refusal = "变更记录 " + c.path.string() + " 所列的 " + link.string() +
                                " 是链接或不是文件夹，未执行；请核对后删除此记录";
    // A chapter note is refused when it is settled, a volume removal note when it is read.
    if (c.path == chapter_note) {
      auto settled = safety::settle_pending_chapter_change(book_);
      ASSERT_FALSE(settled.has_value());
      EXPECT_EQ(settled.error(), refusal);
    } else {
      auto read = store::read_volume_removal(book_);
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), refusal);
    }
    EXPECT_TRUE(names(refusal, c.path));
    {
      // Opening the book (its rescan) names it and leaves it.
      testing::internal::CaptureStderr();
      // Syncing the catalog through a headless shell is the rescan; its result is discarded and
      // only the log is checked.
      shell::HeadlessShell shell;
      (void)library::sync_catalog_with_files(shell, book_);
      std::string logged = testing::internal::GetCapturedStderr();
      EXPECT_NE(logged.find(refusal), std::string::npos) << logged;
    }
    // The whole data root is unchanged, the refused note included.
    EXPECT_EQ(tree_of(root(), {}), before);
    EXPECT_EQ(tree_of(outside(), {}), outside_before);
    // Removed so the next case starts with no pending note.
    fs::remove(c.path);
  }
}

// A note is the application's own file: a link in its place is replaced, never written through.
TEST_F(JournalRefusalTest, NotesAreNeverWrittenThroughALinkInTheirPlace) {
  store::CatalogChapter entry;
  entry.id = "c1";
  for (const auto& [path, write] :
       {std::pair<fs::path, std::function<core::Status()>>{store::chapter_change_path(book_), [&] {
          return store::note_chapter_change(book_, store::chapter_change_of("default", "default", false, entry, "x"));
        }},
        {store::volume_removal_path(book_), [&] { return store::note_volume_removal(book_, "v1"); }}}) {
    // The link takes the note's path and points at outside c1.md. The write must succeed, leave a
    // regular file in place of the link, and leave the chapter text outside unchanged.
    fs::create_symlink(outside() / "c1.md", path);
    ASSERT_TRUE(write());
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(read_file(outside() / "c1.md"), "外面的章节");
  }
}

}  // namespace
}  // namespace testing_support
