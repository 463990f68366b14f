#include "localapi/book_list_cache.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "library/book_commands.h"
#include "store/book_files.h"
#include "store/paths.h"
#include "tests/support/temp_home.h"
#include "tests/localapi/book_fixture.h"

namespace localapi_test {
namespace {

namespace fs = std::filesystem;

// File permissions bind this thread even when the tests run as root: the two capabilities
// that bypass them leave its effective set for the scope.
class PermissionsApply {
 public:
  PermissionsApply() {
    ::syscall(SYS_capget, &header_, saved_);
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    ::syscall(SYS_capset, &header_, reduced);
  }
  ~PermissionsApply() { ::syscall(SYS_capset, &header_, saved_); }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
};

class BookListCacheTest : public testing_support::HomeTest {
 protected:
  void expect_same_as_lister(const char* step) {
    auto listing = cache_.list();
    ASSERT_TRUE(listing.has_value()) << step;
    auto listed = library::list_books();
    ASSERT_TRUE(listed.has_value()) << step;
    core::ojson cached = core::ojson::array();
    for (const auto* meta : listing->books) cached.push_back(store::to_ojson(*meta));
    core::ojson expected = core::ojson::array();
    for (const auto& meta : *listed) expected.push_back(store::to_ojson(meta));
    EXPECT_EQ(cached, expected) << step;
    *listing->body = std::make_shared<const std::string>(cached.dump());  // as the route keeps its reply
  }

  localapi::BookListCache cache_;
};

TEST_F(BookListCacheTest, FollowsPermissionOnlyChangesAndQuickRewrites) {
  PermissionsApply permissions;
  fs::path books = home_.data_root() / "books";
  for (const char* id : {"bk1", "bk2", "bk3"}) (void)store::write_book_meta(id, sample_meta(id, kStamp));
  fs::path far = home_.home() / "far";
  fs::create_directories(far);
  fs::rename(books / "bk3", far / "bk3");
  fs::create_directory_symlink(far / "bk3", books / "bk3");
  fs::path meta = books / "bk1" / "book.json";
  ::chmod(meta.c_str(), 0);
  int probe = ::open(meta.c_str(), O_RDONLY);
  if (probe >= 0) {
    ::close(probe);
    ::chmod(meta.c_str(), 0644);
    GTEST_SKIP() << "file permissions do not bind this process";
  }
  ::chmod(meta.c_str(), 0644);

  struct Step {
    const char* name;
    fs::path path;
    mode_t mode;
  };
  const Step steps[] = {
      {"book.json unreadable", meta, 0},
      {"book.json readable again", meta, 0644},
      {"book folder not searchable", books / "bk2", 0600},
      {"book folder searchable again", books / "bk2", 0755},
      {"a folder on the way to a linked book not searchable", far, 0600},
      {"that folder searchable again", far, 0755},
  };
  expect_same_as_lister("start");
  for (const auto& step : steps) {
    ASSERT_EQ(::chmod(step.path.c_str(), step.mode), 0) << step.name;
    expect_same_as_lister(step.name);
  }

  // Rewrites of the same size right after a listing, within one tick of the file clock.
  std::string text = testing_support::read_file(meta);
  for (char mark : {'A', 'B', 'C'}) {
    text[text.find("书bk1") + std::string("书bk1").size() - 1] = mark;
    testing_support::write_file(meta, text);
    expect_same_as_lister("in-place rewrite");
  }
}

// The books folder is looked up again only when something on the way to it changed: every
// kind of change there must still be seen.
TEST_F(BookListCacheTest, FollowsChangesOnTheWayToTheBooksFolder) {
  PermissionsApply permissions;
  for (const char* id : {"bk1", "bk2"}) (void)store::write_book_meta(id, sample_meta(id, kStamp));
  fs::path root = home_.data_root();
  fs::path documents = root.parent_path();
  fs::path old_root = home_.home() / "Tandrel.old";
  // Files changed in the last moments are read again on every request, which would find most
  // of what follows by itself: these must have settled.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  expect_same_as_lister("start");
  expect_same_as_lister("unchanged");

  fs::rename(root, old_root);
  (void)store::write_book_meta("bk7", sample_meta("bk7", kStamp));
  expect_same_as_lister("data root replaced by another library");
  fs::remove_all(root);
  fs::create_directory_symlink(old_root, root);
  expect_same_as_lister("data root replaced by a link to the first library");
  fs::rename(documents, home_.home() / "Documents.moved");
  expect_same_as_lister("a folder on the way moved away");
  fs::rename(home_.home() / "Documents.moved", documents);
  expect_same_as_lister("and back");
  fs::remove(root);
  fs::rename(old_root, root);
  expect_same_as_lister("the link replaced by the folder it named");

  ASSERT_EQ(::chmod(documents.c_str(), 0600), 0);
  bool bound = ::access((root / "books").c_str(), F_OK) != 0;
  if (bound) expect_same_as_lister("a folder on the way not searchable");
  ASSERT_EQ(::chmod(documents.c_str(), 0755), 0);
  expect_same_as_lister("searchable again");
}

// A mount raises no inotify event: the mount table is watched instead. Tried in a child with
// a mount namespace of its own, where this system lets a test mount at all.
TEST_F(BookListCacheTest, FollowsAFolderMountedOverTheBooksFolder) {
  (void)store::write_book_meta("bk1", sample_meta("bk1", kStamp));
  (void)store::write_book_meta("bk8", sample_meta("bk8", kStamp));
  fs::path books = home_.data_root() / "books";
  fs::path other = home_.home() / "other";
  fs::create_directories(other);
  fs::rename(books / "bk8", other / "bk8");
  // Files changed in the last moments are read again on every request, which would find the
  // mount by itself: these must have settled.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
    localapi::BookListCache cache;
    auto ids = [&]() {
      std::string listed;
      auto listing = cache.list();
      if (!listing) return std::string("error");
      for (const auto* meta : listing->books) listed += meta->id + " ";
      return listed;
    };
    if (ids() != "bk1 ") ::_exit(1);
    if (::mount(other.c_str(), books.c_str(), nullptr, MS_BIND, nullptr) != 0) ::_exit(77);
    if (ids() != "bk8 ") ::_exit(2);
    if (::umount(books.c_str()) != 0) ::_exit(77);
    if (ids() != "bk1 ") ::_exit(3);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "this system lets no test mount";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: before the mount, 2: with it, 3: after it";
}

}  // namespace
}  // namespace localapi_test
