// Replaced files are freed off the writer's path: held open across the rename, closed later on
// a helper thread. Nothing may stay held for good, and only regular files are ever opened.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/files.h"
#include "core/late_release.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

// How many of this process's descriptors name a removed file at `path`.
int held_removed(const fs::path& path) {
  int held = 0;
  const std::string removed = path.string() + " (deleted)";
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec).string() == removed) ++held;
  }
  return held;
}

TEST(LateReleaseTest, FilesReplacedByWritesAreAllLetGo) {
  testing_support::TempHome home;
  const fs::path file = home.home() / "catalog.json";
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(core::write_file_atomic(file, std::string(4096 + i, 'x')));
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (held_removed(file) > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(held_removed(file), 0);
  EXPECT_EQ(fs::file_size(file), 4096u + 199u);
}

TEST(LateReleaseTest, OnlyRegularFilesAreHeld) {
  testing_support::TempHome home;
  const fs::path dir = home.home();
  testing_support::write_file(dir / "plain", "text");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);  // opening it could wait for a writer
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "plain", dir / "link");
  struct Case {
    const char* name;
    bool held;
  };
  for (const Case& c : {Case{"plain", true}, Case{"pipe", false}, Case{"folder", false}, Case{"link", false},
                        Case{"missing", false}}) {
    SCOPED_TRACE(c.name);
    int fd = core::hold_file(dir / c.name);
    EXPECT_EQ(fd >= 0, c.held);
    core::release_later(fd);
  }
  // A write over the pipe replaces it without waiting for anyone.
  ASSERT_TRUE(core::write_file_atomic(dir / "pipe", "now a file"));
  EXPECT_TRUE(fs::is_regular_file(dir / "pipe"));
}

}  // namespace
