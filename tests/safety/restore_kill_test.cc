// A restore stopped at any step of its swap (the process killed, or the step failing) leaves the
// workspace, once the next start has settled it, exactly the old one or exactly the restored one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "planning/schema.h"
#include "safety/backups.h"
#include "safety/restore.h"
#include "safety/tree_copy.h"
#include "safety/workspace_swap.h"
#include "tests/safety/workspace_tree.h"

namespace testing_support {
namespace {

constexpr char kWorkspaceBackup[] = "workspace_backup_20250101_000000";
constexpr char kBooksBackup[] = "books_backup_20250101_000000";

// A hook that stops the process at its nth call, as a kill there would.
safety::StepHook kill_at(int n) {
  return [n, count = 0]() mutable {
    if (++count == n) ::kill(::getpid(), SIGKILL);
    return 0;
  };
}

// A hook that fails its nth call with EIO.
safety::StepHook fail_at(int n) {
  return [n, count = 0]() mutable { return ++count == n ? EIO : 0; };
}

// Runs `work` in a child process; true when the child was killed before finishing it.
bool killed_in_child(const std::function<void()>& work) {
  pid_t pid = ::fork();
  if (pid == 0) {
    work();
    ::_exit(0);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  if (WIFSIGNALED(status)) {
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    return true;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return false;
}

class RestoreKillTest : public HomeTest {
 protected:
  fs::path root() const { return home_.data_root(); }
  fs::path manual() const { return root() / "backups" / "manual"; }
  fs::path pristine() const { return home_.home() / "pristine"; }

  // The workspace now, and two older states kept as backups: the whole workspace (without
  // settings and avatars, with skills) and a books-only one.
  void SetUp() override {
    fs::path b = manual() / kWorkspaceBackup;
    write_file(b / "books" / "b1" / "book.json", "v0");
    write_file(b / "books" / "b2" / "book.json", "另一本");
    write_file(b / "tandrel.db", "db-backup");
    write_file(b / "covers" / "a.png", "a-backup");
    write_file(b / "global_settings.json", "backup");
    write_file(b / "skills" / "s.md", "skill");
    write_file(manual() / kBooksBackup / "b3" / "book.json", "books only");

    write_file(root() / "books" / "b1" / "book.json", "v1");
    write_file(root() / "books" / "b1" / "volumes" / "c1.md", "旧文");
    write_file(root() / "tandrel.db", "db-old");
    write_file(root() / "settings" / "editor.json", "{}");
    write_file(root() / "covers" / "a.png", "a-old");
    write_file(root() / "covers" / "only-root.png", "kept");
    write_file(root() / "global_settings.json", "old");
    write_file(root() / "avatars" / "x.png", "x");
    write_file(root() / ".server-port", "1");
    ASSERT_TRUE(safety::copy_dir_all(root(), pristine()).has_value());
  }

  void reset() {
    fs::remove_all(root());
    ASSERT_TRUE(safety::copy_dir_all(pristine(), root()).has_value());
  }

  std::string work_entries() {
    std::string found;
    for (const auto& e : fs::directory_iterator(root())) {
      if (safety::is_swap_work_entry(e.path().filename().string())) found += e.path().filename().string() + " ";
    }
    return found;
  }

  // The workspace after a whole restore of `name`.
  Tree restored_tree(const std::string& name) {
    reset();
    auto done = safety::restore_backup_by_name(name, "manual");
    EXPECT_TRUE(done.has_value()) << (done ? "" : done.error());
    return tree_of(root());
  }

  // The settled workspace is one of the two, no work entry is left, the backups are untouched
  // and a safety copy, where one was made, holds the old workspace.
  void expect_whole(const Tree& old_tree, const Tree& new_tree, const Tree& backups, int* olds, int* news) {
    Tree now = tree_of(root());
    if (now == old_tree) ++*olds;
    else if (now == new_tree) ++*news;
    else ADD_FAILURE() << "neither the old nor the restored workspace";
    EXPECT_EQ(work_entries(), "");
    Tree backups_now = tree_of(root() / "backups", {});
    for (const auto& [path, what] : backups) EXPECT_EQ(backups_now[path], what) << path;
    for (const auto& e : fs::directory_iterator(manual())) {
      if (e.path().filename().string().starts_with("pre_restore_workspace_")) {
        EXPECT_EQ(tree_of(e.path(), {}), old_tree);
      }
    }
  }
};

TEST_F(RestoreKillTest, AKillAtAnyStepOfTheSwapIsFinishedOrUndoneAtTheNextStart) {
  Tree old_tree = tree_of(root());
  Tree backups = tree_of(root() / "backups", {});
  const std::pair<const char*, int> cases[] = {{kWorkspaceBackup, 15}, {kBooksBackup, 5}};
  for (const auto& [name, least_steps] : cases) {
    SCOPED_TRACE(name);
    Tree new_tree = restored_tree(name);
    ASSERT_NE(new_tree, old_tree);
    int olds = 0, news = 0, step = 1;
    for (;; ++step) {
      SCOPED_TRACE(step);
      reset();
      bool killed = killed_in_child([&] { (void)safety::restore_from_backup(name, "manual", kill_at(step)); });
      auto settled = safety::recover_workspace_swap(root());
      ASSERT_TRUE(settled.has_value()) << settled.error();
      expect_whole(old_tree, new_tree, backups, &olds, &news);
      if (!killed) break;
    }
    // Every rename of the swap was a kill point: stopped before its journal the restore is
    // undone, after it finished.
    EXPECT_GT(step, least_steps);
    EXPECT_GT(olds, 0);
    EXPECT_GT(news, 1);
  }
}

TEST_F(RestoreKillTest, AKillWhileSettlingAKilledSwapIsSettledByTheStartAfter) {
  Tree old_tree = tree_of(root());
  Tree backups = tree_of(root() / "backups", {});
  Tree new_tree = restored_tree(kWorkspaceBackup);
  int olds = 0, news = 0, cases = 0;
  // Restore kills from the first step after the journal on, a few apart (setting aside, moving
  // in, removing), each followed by a kill at every step of settling it.
  for (int step = 2;; step += 3) {
    reset();
    if (!killed_in_child([&] { (void)safety::restore_from_backup(kWorkspaceBackup, "manual", kill_at(step)); }))
      break;
    fs::path after_kill = home_.home() / "after-kill";
    fs::remove_all(after_kill);
    ASSERT_TRUE(safety::copy_dir_all(root(), after_kill).has_value());
    for (int again = 1;; ++again) {
      SCOPED_TRACE(testing::Message() << "restore step " << step << ", settling step " << again);
      fs::remove_all(root());
      ASSERT_TRUE(safety::copy_dir_all(after_kill, root()).has_value());
      bool killed = killed_in_child([&] { (void)safety::recover_workspace_swap(root(), kill_at(again)); });
      ASSERT_TRUE(safety::recover_workspace_swap(root()).has_value());
      expect_whole(old_tree, new_tree, backups, &olds, &news);
      ++cases;
      if (!killed) break;
    }
  }
  // Once its journal is written, a swap is always finished.
  EXPECT_GT(cases, 30);
  EXPECT_EQ(news, cases);
}

TEST_F(RestoreKillTest, AFailedStepOfTheSwapPutsTheOldWorkspaceBack) {
  Tree old_tree = tree_of(root());
  Tree backups = tree_of(root() / "backups", {});
  Tree new_tree = restored_tree(kWorkspaceBackup);
  int olds = 0, news = 0;
  for (int step = 1;; ++step) {
    SCOPED_TRACE(step);
    reset();
    int calls = 0;
    auto fail = fail_at(step);
    auto done = safety::restore_from_backup(kWorkspaceBackup, "manual", [&] {
      ++calls;
      return fail();
    });
    // A failed rename answers its error with the old workspace back in place; a failed removal
    // of the journal or a work folder only leaves them for the next start, and is no failure.
    if (!done) {
      EXPECT_EQ(done.error(), "Input/output error (os error 5)");
      EXPECT_EQ(tree_of(root()), old_tree);
    }
    ASSERT_TRUE(safety::recover_workspace_swap(root()).has_value());
    expect_whole(old_tree, new_tree, backups, &olds, &news);
    EXPECT_EQ(tree_of(root()), done ? new_tree : old_tree);
    if (calls < step) break;
  }
  EXPECT_GT(olds, 10);
  EXPECT_GT(news, 0);
}

TEST_F(RestoreKillTest, AJournalThatCannotBeReadStopsTheStartAndTouchesNothing) {
  reset();
  ASSERT_TRUE(killed_in_child([&] { (void)safety::restore_from_backup(kWorkspaceBackup, "manual", kill_at(5)); }));
  write_file(root() / ".restore-journal", "tandrel-workspace-swap 1");
  Tree before = tree_of(root(), {});
  auto settled = safety::recover_workspace_swap(root());
  ASSERT_FALSE(settled.has_value());
  EXPECT_EQ(settled.error(), "恢复备份记录无法读取，数据目录保持原样: " + (root() / ".restore-journal").string());
  EXPECT_EQ(tree_of(root(), {}), before);
  // Nor does a backup take the work folders for data or remove them.
  EXPECT_FALSE(safety::make_workspace_backup("manual", "workspace_backup_20250102_000000").has_value());
  EXPECT_EQ(tree_of(root(), {}), before);
}

TEST_F(RestoreKillTest, TheStartSettlesAKilledRestoreBeforeMakingItsFolders) {
  fs::remove(root() / "tandrel.db");
  ASSERT_TRUE(planning::create_schema().has_value());
  write_file(manual() / kWorkspaceBackup / "tandrel.db", read_file(root() / "tandrel.db"));
  fs::remove(manual() / kWorkspaceBackup / "global_settings.json");
  Tree old_books = tree_of(root() / "books", {});
  Tree new_books = tree_of(manual() / kWorkspaceBackup / "books", {});
  // Killed after books and settings were set aside, before anything came in.
  ASSERT_TRUE(killed_in_child([&] { (void)safety::restore_from_backup(kWorkspaceBackup, "manual", kill_at(4)); }));
  ASSERT_FALSE(fs::exists(root() / "books"));
  CommandHarness harness;
  Tree books = tree_of(root() / "books", {});
  EXPECT_TRUE(books == old_books || books == new_books);
  EXPECT_EQ(work_entries(), "");
  EXPECT_EQ(harness.ok("get_goals"), core::json::array());
}

}  // namespace
}  // namespace testing_support
