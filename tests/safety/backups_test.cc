/*
 * Tests the workspace backup, listing, pruning and restore commands against a real data root on
 * disk, mostly through the command harness `h_` and sometimes through the `safety::` functions
 * directly. Each test starts from the fixture's workspace, which holds a book with a nested
 * backups folder, a private file, links leading outside and loose settings. Results are checked by
 * comparing `tree_of` snapshots of the live root with those of backup folders, and by the exact
 * success or error text each command returns. Failures half-way are forced by capping file size or
 * by a hook injected into pruning. The last tests cover the live API, the book watcher, and the
 * workspace gate that writers wait on.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <regex>
#include <thread>

#include "core/http_client.h"
#include "core/time_stamp.h"
#include "safety/backups.h"
#include "safety/restore.h"
#include "store/book_lock.h"
#include "store/workspace_gate.h"
#include "tests/library/library_fixture.h"
#include "tests/safety/workspace_tree.h"
#include "localapi/start.h"

namespace testing_support {
namespace {

using core::json;
using Clock = std::chrono::system_clock;

// Caps the size of files this process writes, so that copying a larger one fails half-way
// (with EFBIG; the signal that would end the process is ignored meanwhile).
class FileSizeCap {
 public:
  // Saves the current limit, ignores SIGXFSZ, then lowers only the soft limit and keeps the hard
  // maximum, so the destructor can raise the limit back again.
  explicit FileSizeCap(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_signal_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit cap{bytes, old_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &cap);
  }
  // Undoes the constructor in the opposite order, so the size limit is lifted again before the
  // signal regains its earlier handler.
  ~FileSizeCap() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_signal_);
  }

 private:
  // Zero-initialised, so if getrlimit fails the destructor restores a zero limit rather than
  // garbage.
  rlimit old_{};
  sighandler_t old_signal_;
};

// 1 << 20 is 1048576 bytes (1 MiB), while kTooBig below is 2 << 20, or 2097152 bytes. That is
// twice the cap, so its copy always stops part-way.
constexpr rlim_t kCap = 1 << 20;
const std::string kTooBig(2 << 20, 'x');

// Sets both the access time and the modification time. AT_SYMLINK_NOFOLLOW dates a link itself
// rather than its target, which the pruning test relies on for its old link.
void set_mtime(const fs::path& path, Clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  // Splits the nanosecond count into whole seconds and the remainder. For example, 1500000000 ns
  // becomes {1, 500000000}.
  timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Uses lstat so that a link reports its own time. The result is formatted the same way as the
// createdAt field that list_backups returns.
std::string mtime_text(const fs::path& path) {
  struct stat st{};
  ::lstat(path.c_str(), &st);
  return core::utc_to_rfc3339(Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec))));
}

class BackupsTest : public BookTest {
 protected:
  fs::path root() const { return home_.data_root(); }
  fs::path manual() const { return root() / "backups" / "manual"; }
  fs::path auto_dir() const { return root() / "backups" / "auto"; }
  fs::path outside() const { return home_.home() / "outside"; }

  // A workspace with what a careless user leaves in it: a folder named backups inside a book,
  // a private file, links to a folder and to a file outside, settings beside the books.
  void SetUp() override {
    // The fixture writes these files in one order; none of the checks below depend on it.
    std::string volume = add_volume("第一卷");
    add_chapter(volume, "第一章", "天色将明。");
    write_file(book_dir() / "backups" / "old.md", "书内的备份文件夹");
    write_file(root() / "settings" / "editor.json", R"({"font":"宋体"})");
    write_file(root() / "global_settings.json", "{}");
    write_file(root() / "covers" / "a.png", "png-a");
    write_file(root() / "private.txt", "秘密");
    // Mode 0640 is 416 in decimal, which is the "file 416" the copied tree shows. Files written
    // with the default mode show 420, which is 0644.
    fs::permissions(root() / "private.txt", fs::perms(0640));
    write_file(outside() / "big.bin", "outside data");
    // A link to a folder outside the data root. Restores report it by name because it leads out of
    // the workspace.
    fs::create_directory_symlink(outside(), root() / "assets-link");
  }

  // Expects exactly one entry in dir. It returns an empty name when there is none, so callers
  // still get a path rather than indexing an empty vector.
  std::string only_backup(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names.size(), 1u);
    return names.empty() ? "" : names[0];
  }
  // A sorted set, so `*names.begin()` in later tests picks the name that sorts first. Digits sort
  // before letters, and "pre_" sorts before "workspace_".
  std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
  }
  // Builds the item that list_backups is expected to return for one backup folder, dating it by
  // that folder's own mtime.
  json entry(const std::string& kind, const std::string& name) {
    fs::path path = root() / "backups" / kind / name;
    return {{"name", name}, {"kind", kind}, {"path", path.string()}, {"createdAt", mtime_text(path)}};
  }
};

TEST_F(BackupsTest, ManualBackupCopiesTheWorkspaceWithoutTheBackupsFolder) {
  // A second link, this time to a file inside the root, so that a copy which follows links would
  // show file contents here instead of a link.
  fs::create_symlink(root() / "global_settings.json", root() / "settings-link.json");
  json answer = h_.ok("create_backup");
  std::string name = only_backup(manual());
  // The name carries an eight-digit date and a six-digit time separated by an underscore.
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(workspace_backup_\d{8}_\d{6})"))) << name;
  EXPECT_EQ(answer, "完整创作空间备份已创建: " + name);

  Tree copied = tree_of(manual() / name, {});
  Tree original = tree_of(root());
  EXPECT_EQ(copied, original);
  // The nested books/…/backups folder must still be copied; only the top-level backups folder is
  // left out.
  EXPECT_FALSE(copied.contains("backups"));
  EXPECT_EQ(copied["books/" + book_ + "/backups/old.md"], "file 420 书内的备份文件夹");
  EXPECT_EQ(copied["private.txt"], "file 416 秘密");
  // Links are kept as links, their targets neither walked nor copied.
  EXPECT_EQ(copied["assets-link"], "link " + outside().string());
  EXPECT_EQ(copied["settings-link.json"], "link " + (root() / "global_settings.json").string());

  // A freshly made manual backup is the only entry listed.
  EXPECT_EQ(h_.ok("list_backups"), json::array({entry("manual", name)}));
}

// True only for a real link whose stored target is exactly `target`. The link is not followed, so
// dangling and looping links can be checked too.
bool is_link_to(const fs::path& path, const fs::path& target) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && fs::read_symlink(path) == target;
}

bool exists_no_follow(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// Whatever stands in the workspace, backups go on: links of every kind are kept as links (never
// followed), pipes and sockets are left out.
TEST_F(BackupsTest, NothingInTheWorkspaceStopsABackup) {
  // The links cover a dangling target, two links pointing at each other, a link to itself, and a
  // chapter-looking link to an outside file. A copy that followed any of them would fail or leak
  // outside text.
  const fs::path volumes = book_dir() / "volumes";
  write_file(outside() / "secret.md", "外部文字");
  const std::vector<std::pair<fs::path, fs::path>> links = {
      {volumes / "dangling-volume", home_.home() / "gone"},
      {volumes / "loop-a", volumes / "loop-b"},
      {volumes / "loop-b", volumes / "loop-a"},
      {root() / "self", root() / "self"},
      {volumes / "linked-chapter.md", outside() / "secret.md"},
  };
  for (const auto& [link, target] : links) fs::create_symlink(target, link);
  // A FIFO with a chapter's extension. Opening it to copy would block with no writer, so a backup
  // has to skip it rather than read it.
  ASSERT_EQ(::mkfifo((volumes / "pipe.md").c_str(), 0644), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string sock_path = (root() / "sock").string();
  // snprintf would silently cut a path longer than sun_path, so the test stops here instead of
  // binding to a shorter name.
  ASSERT_LT(sock_path.size(), sizeof address.sun_path);
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", sock_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  h_.ok("create_backup");
  h_.ok("auto_backup");
  ::close(sock);
  for (const fs::path& backup : {manual() / only_backup(manual()), auto_dir() / only_backup(auto_dir())}) {
    for (const auto& [link, target] : links) {
      EXPECT_TRUE(is_link_to(backup / link.lexically_relative(root()), target)) << backup << " " << link;
    }
    EXPECT_FALSE(exists_no_follow(backup / (volumes / "pipe.md").lexically_relative(root())));
    EXPECT_FALSE(exists_no_follow(backup / "sock"));
    // Each of the two backups still contains the book's real catalog beside the skipped entries.
    EXPECT_TRUE(fs::exists(backup / "books" / book_ / "catalog.json"));
  }
}

// A link in a backup that leads out of its book is left out and named (it would show outside
// text as the chapter); the live workspace's own link to an outside folder stays the author's.
TEST_F(BackupsTest, ARestoreLeavesOutLinksLeadingOutOfTheBook) {
  // The backup is tampered with after it was made. One chapter is swapped for a link to an outside
  // file, as if someone had edited the backup folder.
  h_.ok("create_backup");
  std::string name = only_backup(manual());
  write_file(outside() / "secret.md", "外部文字");
  fs::path chapter;
  for (const auto& e : fs::recursive_directory_iterator(manual() / name / "books" / book_ / "volumes"))
    if (e.path().extension() == ".md") chapter = e.path();
  ASSERT_FALSE(chapter.empty());
  fs::remove(chapter);
  fs::create_symlink(outside() / "secret.md", chapter);

  fs::path restored = chapter.lexically_relative(manual() / name);
  // The message lists every left-out link, the backup's own assets-link first and then the
  // chapter.
  EXPECT_EQ(h_.ok("restore_backup_by_name", {{"name", name}, {"kind", "manual"}}),
            "数据已从备份 " + name + " 恢复；备份中以下链接指向所在书籍或数据目录之外，未恢复: assets-link、" +
                restored.string());
  // symlink_status counts even a dangling link, so this checks that no link at all was restored in
  // the chapter's place.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root() / restored)));
  EXPECT_EQ(read_file(outside() / "secret.md"), "外部文字");
  // The live workspace's own link to the outside folder survives the restore untouched.
  EXPECT_TRUE(is_link_to(root() / "assets-link", outside()));
}

TEST_F(BackupsTest, ListingTakesOnlyRealBackupFoldersAndOrdersByTime) {
  // Listing gives an empty array both while the backups folder exists and after it is removed.
  EXPECT_EQ(h_.ok("list_backups"), json::array());
  fs::remove_all(root() / "backups");
  EXPECT_EQ(h_.ok("list_backups"), json::array());

  auto now = Clock::now();
  fs::create_directories(manual() / "workspace_backup_20260101_000000");
  fs::create_directories(manual() / "pre_restore_workspace_20260102_000000");
  fs::create_directories(auto_dir() / "auto_workspace_backup_20260101_120000");
  // Besides the three real backups, manual() holds a plain file, a link to a folder and a hidden
  // ".partial-" folder. None of these may be listed.
  write_file(manual() / "notes.txt", "not a backup");
  fs::create_directory_symlink(outside(), manual() / "linked");
  fs::create_directories(manual() / ".partial-workspace_backup_20260103_000000-abc");
  set_mtime(manual() / "workspace_backup_20260101_000000", now - std::chrono::hours(3));
  set_mtime(manual() / "pre_restore_workspace_20260102_000000", now - std::chrono::hours(1));
  set_mtime(auto_dir() / "auto_workspace_backup_20260101_120000", now - std::chrono::hours(2));

  // Newest modification time first: -1 h, then -2 h, then -3 h, with manual and auto backups mixed
  // in a single list.
  EXPECT_EQ(h_.ok("list_backups"), json::array({entry("manual", "pre_restore_workspace_20260102_000000"),
                                                entry("auto", "auto_workspace_backup_20260101_120000"),
                                                entry("manual", "workspace_backup_20260101_000000")}));
}

TEST_F(BackupsTest, ABackupOfTheSameNameIsReplacedByTheNewerCopy) {
  // Called directly with a fixed name, so both calls collide on the same folder.
  ASSERT_TRUE(safety::make_workspace_backup("manual", "workspace_backup_20260101_000000").has_value());
  fs::remove(root() / "private.txt");
  write_file(root() / "covers" / "a.png", "png-b");
  ASSERT_TRUE(safety::make_workspace_backup("manual", "workspace_backup_20260101_000000").has_value());
  EXPECT_EQ(names_in(manual()), std::set<std::string>{"workspace_backup_20260101_000000"});
  // The second copy fully replaces the first, so the private.txt removed between the two calls is
  // gone from it as well.
  EXPECT_EQ(tree_of(manual() / "workspace_backup_20260101_000000", {}), tree_of(root()));
}

TEST_F(BackupsTest, ABackupThatFailsHalfWayIsRemovedAndNamesTheFile) {
  const fs::path big = book_dir() / "volumes" / "big.md";
  // A 2 MiB chapter that cannot be written under the 1 MiB cap. Error 27 is EFBIG.
  write_file(big, kTooBig);
  {
    FileSizeCap cap(kCap);
    const std::string error = "复制失败 " + big.string() + ": File too large (os error 27)";
    EXPECT_EQ(h_.err("create_backup"), error);
    EXPECT_EQ(h_.err("auto_backup"), error);
  }
  // The failed manual and automatic runs leave no folder behind in either place.
  EXPECT_TRUE(names_in(manual()).empty());
  EXPECT_TRUE(names_in(auto_dir()).empty());
  EXPECT_EQ(h_.ok("list_backups"), json::array());

  // What a killed run leaves behind is never listed, and goes with the next backup.
  fs::remove(big);
  // Leftovers from a killed run: a half-written ".partial-" backup and a ".restore-staging-"
  // folder in the data root.
  write_file(manual() / ".partial-workspace_backup_20260101_000000-abc" / "books" / "x", "half");
  write_file(root() / ".restore-staging-abc" / "books" / "x", "half");
  EXPECT_EQ(h_.ok("list_backups"), json::array());
  h_.ok("create_backup");
  std::string name = only_backup(manual());
  // The next backup clears the staging folder from the root and does not copy it. only_backup
  // finding a single entry shows the partial folder is gone too.
  EXPECT_FALSE(fs::exists(root() / ".restore-staging-abc"));
  EXPECT_FALSE(fs::exists(manual() / name / ".restore-staging-abc"));
}

TEST_F(BackupsTest, PruningDeletesAutomaticEntriesOlderThanSevenDays) {
  const auto now = Clock::now();
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  // Each case gives an entry's age relative to a fixed `now`, and whether it should survive
  // pruning.
  struct Case {
    const char* name;
    bool folder;
    Clock::duration age;
    bool kept;
  } cases[] = {
      {"auto_workspace_backup_a", true, seconds(604800), true},
      {"auto_workspace_backup_b", true, seconds(604800) + milliseconds(900), true},
      {"auto_workspace_backup_c", true, seconds(604801), false},
      {"stray.txt", false, seconds(604801), false},
      {"recent.txt", false, seconds(10), true},
  };
  for (const auto& c : cases) {
    fs::path path = auto_dir() / c.name;
    if (c.folder) write_file(path / "books" / "x.md", "x");
    else write_file(path, "x");
    set_mtime(path, now - c.age);
  }
  // An old link to a folder outside: the link goes, the folder stays.
  fs::create_directory_symlink(outside(), auto_dir() / "old-link");
  // Dates the link itself, not the outside folder; set_mtime does not follow links.
  set_mtime(auto_dir() / "old-link", now - std::chrono::hours(24 * 30));
  // A backups/manual folder is never pruned.
  fs::create_directories(manual() / "workspace_backup_20000101_000000");
  set_mtime(manual() / "workspace_backup_20000101_000000", now - std::chrono::hours(24 * 365));

  // The clock is injected, so every age is measured from the same `now` the cases were dated with.
  ASSERT_TRUE(safety::prune_auto_backups([now] { return now; }).has_value());
  std::set<std::string> expected;
  for (const auto& c : cases) if (c.kept) expected.insert(c.name);
  EXPECT_EQ(names_in(auto_dir()), expected);
  EXPECT_EQ(read_file(outside() / "big.bin"), "outside data");
  EXPECT_TRUE(fs::exists(manual() / "workspace_backup_20000101_000000"));
}

TEST_F(BackupsTest, AutoBackupMakesItsCopyThenPrunes) {
  fs::create_directories(auto_dir() / "auto_workspace_backup_old");
  fs::create_directories(auto_dir() / "auto_workspace_backup_young");
  // Eight days old, so it is pruned; the six-day-old folder is kept.
  set_mtime(auto_dir() / "auto_workspace_backup_old", Clock::now() - std::chrono::hours(24 * 8));
  set_mtime(auto_dir() / "auto_workspace_backup_young", Clock::now() - std::chrono::hours(24 * 6));
  EXPECT_EQ(h_.ok("auto_backup"), "自动备份完成");
  auto names = names_in(auto_dir());
  EXPECT_EQ(names.size(), 2u);
  EXPECT_TRUE(names.contains("auto_workspace_backup_young"));
  // The new name continues with digits, which sort before "young", so it comes first in the set.
  std::string made = *names.begin();
  EXPECT_TRUE(std::regex_match(made, std::regex(R"(auto_workspace_backup_\d{8}_\d{6})"))) << made;
  EXPECT_EQ(tree_of(auto_dir() / made, {}), tree_of(root()));

  // An entry dated in the future fails the call after the new copy was made.
  fs::remove_all(auto_dir() / made);
  fs::path future = auto_dir() / "from-the-future";
  write_file(future, "x");
  set_mtime(future, Clock::now() + std::chrono::hours(1));
  // An mtime after the injected clock's `now` makes the age computation fail. The message names
  // the entry, and it comes only after the new backup was made.
  EXPECT_EQ(h_.err("auto_backup"), "计算备份时间失败 " + future.string() + ": second time provided was later than self");
  // Three entries remain: the young backup, the new copy and the future-dated file.
  EXPECT_EQ(names_in(auto_dir()).size(), 3u);
}

TEST_F(BackupsTest, APruningPassCutShortLeavesNoHalfBackupListedAndTheNextPassFinishes) {
  h_.ok("auto_backup");
  json listed = h_.ok("list_backups");
  ASSERT_EQ(listed.size(), 1u);
  const std::string old_name = "auto_workspace_backup_20250101_000000";
  write_file(auto_dir() / old_name / "tandrel.db", "db");
  write_file(auto_dir() / old_name / "books" / "b" / "c.md", "正文");
  set_mtime(auto_dir() / old_name, Clock::now() - std::chrono::hours(24 * 8));

  // The deletion stops halfway, after the database went: a kill there leaves the same.
  int steps = 0;
  // The hook lets its first call succeed. On the second call it deletes the database inside any
  // ".pruning-" folder and reports EIO (error 5), which imitates a deletion that stops part-way.
  auto cut_short = [&]() -> int {
    if (++steps == 1) return 0;
    for (const auto& e : fs::directory_iterator(auto_dir())) {
      if (e.path().filename().string().starts_with(".pruning-")) fs::remove(e.path() / "tandrel.db");
    }
    return EIO;
  };
  auto pruned = safety::prune_auto_backups([] { return Clock::now(); }, cut_short);
  ASSERT_FALSE(pruned.has_value());
  EXPECT_EQ(pruned.error(),
            "删除过期备份目录失败 " + (auto_dir() / old_name).string() + ": Input/output error (os error 5)");
  // The half-deleted backup now sits under a hidden ".pruning-" name. The listing is unchanged,
  // and a restore by the old name is refused.
  EXPECT_EQ(h_.ok("list_backups"), listed);
  EXPECT_EQ(h_.err("restore_backup_by_name", {{"name", old_name}, {"kind", "auto"}}), "备份不存在: auto/" + old_name);
  // Two entries remain: the backup made at the start and the ".pruning-" folder.
  EXPECT_EQ(names_in(auto_dir()).size(), 2u);

  // The next pass deletes what is left, however young it now looks.
  ASSERT_TRUE(safety::prune_auto_backups([] { return Clock::now(); }).has_value());
  EXPECT_EQ(names_in(auto_dir()), std::set<std::string>{listed[0]["name"].get<std::string>()});
}

TEST_F(BackupsTest, RefusingCommandsTouchNothing) {
  Tree before = tree_of(root(), {});
  // The restore command without a chosen backup, and the import command, both fail. Neither may
  // change anything in the tree.
  EXPECT_EQ(h_.err("restore_backup"), "恢复备份必须由用户明确选择备份，不允许自动恢复最新备份。");
  EXPECT_EQ(h_.err("import_data"), "导入数据尚未实现，不能返回成功结果。");
  EXPECT_EQ(tree_of(root(), {}), before);
}

TEST_F(BackupsTest, RestoreRefusesNamesThatAreNotListedBackups) {
  h_.ok("create_backup");
  std::string listed = only_backup(manual());
  fs::create_directories(root() / "books_copy");
  // Each case names no listed backup. The cases are: an unknown name, the right name under the
  // wrong kind, an empty name, path climbs, a dot, a bad or empty kind, and a real folder that is
  // not a kind.
  const std::pair<std::string, std::string> cases[] = {
      {"manual", "workspace_backup_19990101_000000"},
      {"auto", listed},  // listed under the other kind
      {"manual", ""},
      {"manual", "../../books"},
      {"manual", "."},
      {"../manual", listed},
      {"", listed},
      {"books_copy", "x"},
  };
  Tree before = tree_of(root(), {});
  for (const auto& [kind, name] : cases) {
    EXPECT_EQ(h_.err("restore_backup_by_name", {{"name", name}, {"kind", kind}}),
              fmt::format("备份不存在: {}/{}", kind, name));
  }
  EXPECT_EQ(tree_of(root(), {}), before);
  // Leaving out `kind` fails during argument parsing, before any lookup. Only the message's first
  // 30 characters are compared.
  EXPECT_EQ(h_.err("restore_backup_by_name", {{"name", listed}}).substr(0, 30), "invalid args `kind` for comman");
}

TEST_F(BackupsTest, RestoreReplacesTheWorkspaceAndKeepsASafetyCopy) {
  // Snapshot taken before the backup, so it is the tree the restore should bring back.
  Tree backed_up = tree_of(root());
  h_.ok("create_backup");
  std::string name = only_backup(manual());

  // After the backup: a chapter rewritten, a new book, a new cover, settings changed.
  std::string volume = add_volume("第二卷");
  add_chapter(volume, "新章", "新的内容");
  std::string other = make_book("另一本书");
  write_file(root() / "covers" / "b.png", "png-b");
  write_file(root() / "covers" / "a.png", "png-a2");
  write_file(root() / "global_settings.json", R"({"changed":true})");
  fs::remove_all(root() / "settings");
  // A stale port file. After the restore it must hold the running API's real port.
  write_file(root() / ".server-port", "1");
  Tree changed = tree_of(root());

  // The backup's link to a folder outside the data root is left out (the root's own stays).
  EXPECT_EQ(h_.ok("restore_backup_by_name", {{"name", name}, {"kind", "manual"}}),
            "数据已从备份 " + name + " 恢复；备份中以下链接指向所在书籍或数据目录之外，未恢复: assets-link");

  Tree restored = tree_of(root());
  auto api = h_.shell().states().try_state<localapi::LocalApi>();
  ASSERT_TRUE(api);
  // The live port and token files are rewritten after the restore, not taken from the backup.
  EXPECT_EQ(read_file(root() / ".server-port"), std::to_string(api->port));
  EXPECT_EQ(read_file(root() / ".server-token"), api->token);
  // The live files aside, the workspace is the backup's again; covers are laid over, so a
  // cover the backup lacks survives while one it has is put back.
  for (auto* t : {&backed_up, &restored, &changed}) {
    t->erase(".server-port");
    t->erase(".server-token");
  }
  Tree expected = backed_up;
  // Covers are laid over rather than replaced, so b.png, which the backup lacks, survives.
  expected["covers/b.png"] = changed["covers/b.png"];
  EXPECT_EQ(restored, expected);
  EXPECT_FALSE(fs::exists(root() / "books" / other));

  // The safety copy holds the workspace as it was just before.
  std::set<std::string> names = names_in(manual());
  ASSERT_EQ(names.size(), 2u);
  // "pre_restore_workspace_" sorts before "workspace_backup_", so the safety copy is the first
  // name.
  std::string safety_copy = *names.begin();
  EXPECT_TRUE(safety_copy.starts_with("pre_restore_workspace_")) << safety_copy;
  Tree saved = tree_of(manual() / safety_copy, {});
  saved.erase(".server-port");
  saved.erase(".server-token");
  // The safety copy equals the changed tree, taken just before the restore began.
  EXPECT_EQ(saved, changed);
  // Nothing of the staging is left in the data root.
  for (const auto& n : names_in(root())) EXPECT_FALSE(n.starts_with(".restore-")) << n;
}

TEST_F(BackupsTest, TheDataRootLockFileIsNeitherBackedUpNorSwappedByARestore) {
  // The running process holds its lock on this very file; a restore that put another file in
  // its place would let a second process start on the same data root.
  const fs::path lock = root() / ".tandrel.lock";
  write_file(lock, "");
  struct stat before{};
  ASSERT_EQ(::stat(lock.c_str(), &before), 0);
  h_.ok("create_backup");
  std::string name = only_backup(manual());
  EXPECT_FALSE(fs::exists(manual() / name / ".tandrel.lock"));
  h_.ok("restore_backup_by_name", {{"name", name}, {"kind", "manual"}});
  struct stat after{};
  ASSERT_EQ(::stat(lock.c_str(), &after), 0);
  // Comparing inodes proves the lock file was left in place rather than swapped for a restored
  // copy of the same name.
  EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(BackupsTest, ABooksOnlyBackupReplacesOnlyTheBooksFolder) {
  // A "books_backup_" folder holds only book folders. Restoring it replaces root()/books and
  // nothing else.
  fs::path backup = manual() / "books_backup_20250101_000000";
  write_file(backup / "b1" / "book.json", "{}");
  write_file(root() / "settings" / "editor.json", "kept");
  Tree before = tree_of(root(), {"backups", "books"});
  EXPECT_EQ(h_.ok("restore_backup_by_name", {{"name", "books_backup_20250101_000000"}, {"kind", "manual"}}),
            "数据已从备份 books_backup_20250101_000000 恢复");
  EXPECT_EQ(tree_of(root() / "books", {}), tree_of(backup, {}));
  Tree after = tree_of(root(), {"backups", "books"});
  after.erase(".server-port");
  before.erase(".server-port");
  // Outside books and backups, the tree is unchanged except for the port file, which is excluded
  // from the comparison.
  EXPECT_EQ(after, before);
}

TEST_F(BackupsTest, ARestoreThatFailsHalfWayLeavesTheWorkspaceWhole) {
  h_.ok("create_backup");
  std::string name = only_backup(manual());
  // A file deep in the backup too large to copy: the copy fails on it after much was copied.
  const fs::path big = manual() / name / "books" / book_ / "volumes" / "zz-big.md";
  write_file(big, kTooBig);
  write_file(root() / "books" / book_ / "after.md", "written after the backup");
  Tree before = tree_of(root());

  {
    FileSizeCap cap(kCap);
    EXPECT_EQ(h_.err("restore_backup_by_name", {{"name", name}, {"kind", "manual"}}),
              "复制失败 " + big.string() + ": File too large (os error 27)");
  }
  Tree after = tree_of(root());
  after.erase(".server-port");
  after.erase(".server-token");
  before.erase(".server-port");
  before.erase(".server-token");
  // After the failure the workspace is exactly as before, live port and token files aside.
  EXPECT_EQ(after, before);
  std::set<std::string> names = names_in(manual());
  // The safety copy is made before the failing copy, so it exists and matches the untouched
  // workspace.
  ASSERT_EQ(names.size(), 2u);
  std::string safety_copy = *names.begin();
  EXPECT_TRUE(safety_copy.starts_with("pre_restore_workspace_")) << safety_copy;
  Tree saved = tree_of(manual() / safety_copy, {});
  saved.erase(".server-port");
  saved.erase(".server-token");
  EXPECT_EQ(saved, after);
  for (const auto& n : names_in(root())) EXPECT_FALSE(n.starts_with(".restore-")) << n;
}

// The second restore's safety copy is made in the same second as the first one and carries the
// same timestamp. Restoring from that copy must not overwrite or remove it.
TEST_F(BackupsTest, RestoringASafetyCopyMadeInTheSameSecondKeepsIt) {
  h_.ok("create_backup");
  std::string name = only_backup(manual());
  h_.ok("restore_backup_by_name", {{"name", name}, {"kind", "manual"}});
  std::string safety_copy;
  for (const auto& n : names_in(manual())) if (n.starts_with("pre_")) safety_copy = n;
  write_file(root() / "marker.txt", "x");
  h_.ok("restore_backup_by_name", {{"name", safety_copy}, {"kind", "manual"}});
  EXPECT_TRUE(fs::exists(manual() / safety_copy));
  // marker.txt was written after the safety copy was made. It must not have leaked into that copy.
  EXPECT_FALSE(fs::exists(manual() / safety_copy / "marker.txt"));
}

// Waits for something another thread does; the limit only guards against a hang.
bool eventually(const std::function<bool()>& done) {
  // Polls every 20 ms for up to 20 s, then checks one last time after the limit.
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < limit) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

TEST_F(BackupsTest, LiveServicesSeeTheRestoredWorkspace) {
  auto api = h_.shell().states().try_state<localapi::LocalApi>();
  ASSERT_TRUE(api);
  // Asks the live HTTP API, using its bearer token, how many books it lists. A failed request
  // counts as 0.
  auto book_count = [&] {
    core::http::Request request;
    request.url = fmt::format("http://127.0.0.1:{}/api/books", api->port);
    request.headers = {{"Authorization", "Bearer " + api->token}};
    auto reply = core::http::fetch(request);
    EXPECT_TRUE(reply.has_value() && reply->status == 200);
    return reply ? json::parse(reply->body)["data"].size() : 0u;
  };
  // Counts change events for this book's folder; the payload is the book id in quoted form.
  auto dir_events = [&] {
    size_t n = 0;
    for (const auto& [event, payload] : h_.shell().events()) n += event == "book-dir-changed" && payload == core::quote(book_);
    return n;
  };

  h_.ok("create_backup");
  std::string name = only_backup(manual());
  make_book("备份之后的书");
  h_.ok("create_goal", {{"goal", {{"type", "daily"}, {"targetWords", 3000}, {"startDate", "2024-03-01"}}}});
  EXPECT_EQ(h_.ok("get_goals").size(), 1u);
  // Two books: the fixture's book and the one made after the backup.
  EXPECT_EQ(book_count(), 2u);  // the API's list is cached from here on
  h_.ok("start_watching_book", {{"bookId", book_}});

  h_.ok("restore_backup_by_name", {{"name", name}, {"kind", "manual"}});
  // The cached listing has been dropped: only the backup's single book is seen.
  EXPECT_EQ(book_count(), 1u);
  // The goal was created after the backup, so the restore removes it.
  EXPECT_EQ(h_.ok("get_goals"), json::array());
  // The watcher follows the restored book folder, not the one swapped out.
  size_t before = dir_events();
  // Rewriting the catalog with the same content is enough to make the watcher report a change.
  write_file(book_dir() / "catalog.json", read_file(book_dir() / "catalog.json"));
  EXPECT_TRUE(eventually([&] { return dir_events() > before; }));
  h_.ok("stop_watching_book", {{"bookId", book_}});
}

TEST_F(BackupsTest, WritersWaitWhileTheWorkspaceIsHeld) {
  std::atomic<bool> wrote{false};
  std::thread writer;
  {
    // While this exclusive hold lives, lock_book in the other thread must block.
    store::WorkspaceExclusive hold;
    writer = std::thread([&] {
      auto guard = store::lock_book(book_);
      wrote = true;
    });
    // 200 ms gives the writer time to run if the gate did not hold it back.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(wrote.load());
  }
  // Joining after the hold's scope ends proves the writer was released rather than stuck.
  writer.join();
  EXPECT_TRUE(wrote.load());
  // Inside a writer, a nested writer passes (the per-book lock is recursive, so is the gate).
  auto outer = store::lock_book(book_);
  auto inner = store::lock_book("other");
  SUCCEED();
}

}  // namespace
}  // namespace testing_support
