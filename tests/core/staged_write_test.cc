// The one staged write: a whole file is on disk before it takes its place. The flush and the
// rename of this program are interposed (the executable's own definitions take the place of
// the C library's), so a test sees their order and can make the flush fail.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/files.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

// Set by the test on its own thread before the write it watches; read by the interposed calls.
struct Watch {
  bool armed = false;
  int fail_flush_with = 0;
  std::vector<std::string> events = {};  // "flush <path>", "rename <from> <to>"
};
Watch watch;

std::string fd_path(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  ssize_t n = ::readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

}  // namespace

extern "C" {

int fsync(int fd) {
  if (watch.armed) {
    watch.events.push_back("flush " + fd_path(fd));
    if (watch.fail_flush_with != 0) {
      errno = watch.fail_flush_with;
      return -1;
    }
  }
  return static_cast<int>(syscall(SYS_fsync, fd));
}

int rename(const char* from, const char* to) noexcept {
  if (watch.armed) watch.events.push_back(std::string("rename ") + from + " " + to);
  return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
}

}  // extern "C"

namespace {

using testing_support::HomeTest;
using testing_support::read_file;
using testing_support::write_file;

class StagedWriteTest : public HomeTest {
 protected:
  void TearDown() override { watch = Watch{}; }
  fs::path dir() const { return home_.home() / "书"; }
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir()))
      if (e.path().filename().string().starts_with(".")) out.push_back(e.path().filename().string());
    return out;
  }
};

// Each way a file is written whole, on a new name, an old file and a link.
struct Case {
  const char* name;
  bool exists;
  std::function<core::Status(const fs::path&)> write;
};

std::vector<Case> cases() {
  auto atomic = [](const fs::path& p) { return core::write_file_atomic(p, "新的正文"); };
  auto own = [](const fs::path& p) { return core::write_file_replacing_entry(p, "新的正文"); };
  auto private_file = [](const fs::path& p) -> core::Status {
    std::string_view bytes = "新的正文";
    auto staged = core::write_staged_file(p.parent_path(), std::span<const std::string_view>(&bytes, 1),
                                          core::StageOptions{.mode = 0600});
    if (!staged) return core::fail(staged.error());
    return core::place_staged_file(*staged, p);
  };
  return {{"新章.md", false, atomic}, {"旧章.md", true, atomic}, {"记录.json", true, own}, {".token", true, private_file}};
}

TEST_F(StagedWriteTest, TheStagedFileIsFlushedBeforeItIsRenamedIntoPlace) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    fs::path target = dir() / c.name;
    if (c.exists) write_file(target, "旧的正文");
    fs::create_directories(dir());
    watch = Watch{.armed = true};
    ASSERT_TRUE(c.write(target));
    watch.armed = false;
    EXPECT_EQ(read_file(target), "新的正文");
    // The one rename puts a staged file in place, and that file was flushed before it.
    std::string renamed;
    size_t flushed_at = watch.events.size(), renamed_at = watch.events.size();
    for (size_t i = 0; i < watch.events.size(); ++i) {
      const std::string& e = watch.events[i];
      if (e.starts_with("rename ") && e.ends_with(" " + target.string())) {
        renamed_at = i;
        renamed = e.substr(7, e.size() - 8 - target.string().size());
      }
    }
    ASSERT_LT(renamed_at, watch.events.size()) << "no rename onto the target";
    for (size_t i = 0; i < renamed_at; ++i)
      if (watch.events[i] == "flush " + renamed) flushed_at = i;
    EXPECT_LT(flushed_at, renamed_at) << "the staged file " << renamed << " was not flushed before its rename";
    EXPECT_TRUE(leftovers().empty() || c.name[0] == '.');
  }
}

TEST_F(StagedWriteTest, AFlushThatFailsLeavesTheOldFileAndNoStagedFile) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir());
    fs::create_directories(dir());
    fs::path target = dir() / c.name;
    if (c.exists) write_file(target, "旧的正文");
    watch = Watch{.armed = true, .fail_flush_with = EIO};
    auto st = c.write(target);
    watch.armed = false;
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error(), "Input/output error (os error 5)");
    if (c.exists)
      EXPECT_EQ(read_file(target), "旧的正文");
    else
      EXPECT_FALSE(fs::exists(target));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir())) left.push_back(e.path().filename().string());
    EXPECT_EQ(left.size(), c.exists ? 1u : 0u);
  }
}

// A link where the application keeps its own file is replaced, never written through; a file
// of the store reached through a link is written at the link's target, which stays a link.
TEST_F(StagedWriteTest, OwnFilesReplaceALinkInTheirPlaceStoreFilesWriteThroughIt) {
  fs::create_directories(dir());
  fs::path outside = home_.home() / "outside.txt";
  write_file(outside, "外面的文件");
  fs::create_symlink(outside, dir() / "note.json");
  ASSERT_TRUE(core::write_file_replacing_entry(dir() / "note.json", "记录"));
  EXPECT_FALSE(fs::is_symlink(dir() / "note.json"));
  EXPECT_EQ(read_file(dir() / "note.json"), "记录");
  EXPECT_EQ(read_file(outside), "外面的文件");

  fs::create_symlink(outside, dir() / "chapter.md");
  ASSERT_TRUE(core::write_file_atomic(dir() / "chapter.md", "正文"));
  EXPECT_TRUE(fs::is_symlink(dir() / "chapter.md"));
  EXPECT_EQ(read_file(outside), "正文");
}

}  // namespace
