#pragma once
// Test fixtures: a fresh temporary HOME for every test, and a driver that calls commands
// through the real dispatcher on a headless shell.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/json_write.h"
#include "core/result.h"
#include "core/task_pool.h"
#include "ipc/dispatcher.h"
#include "shell/headless/headless_shell.h"

namespace testing_support {

namespace fs = std::filesystem;

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  const fs::path& home() const { return home_; }
  fs::path data_root() const { return home_ / "Documents" / "Tandrel"; }
  // True while some TempHome has HOME pointed at its folder.
  static bool active() { return live_count_ > 0; }

 private:
  static inline int live_count_ = 0;
  fs::path home_;
  std::string old_home_;
  bool had_home_ = false;
};

// Runs the setup routine and dispatches calls; asynchronous answers are awaited. When no
// TempHome is live (no HomeTest fixture), the harness makes its own, so HOME is never the real one.
class CommandHarness {
 public:
  CommandHarness();
  // The data root the harness works in.
  fs::path data_root() const;
  ipc::Answer call(const std::string& name, const core::json& args = core::json::object());
  // The answer parsed as JSON; fails the test on an error answer.
  core::json ok(const std::string& name, const core::json& args = core::json::object());
  // The error text; fails the test on a success answer.
  std::string err(const std::string& name, const core::json& args = core::json::object());
  shell::HeadlessShell& shell() { return shell_; }

 private:
  std::unique_ptr<TempHome> own_home_;
  shell::HeadlessShell shell_;
  core::TaskPool tasks_{2};
  std::unique_ptr<ipc::Dispatcher> dispatcher_;
};

void write_file(const fs::path& path, std::string_view content);
std::string read_file(const fs::path& path);

// Writes the book.json of a draft book titled "书", for tests that need only a book to be there.
core::Status write_draft_book_meta(std::string_view book_id);

class HomeTest : public ::testing::Test {
 protected:
  TempHome home_;
};

}  // namespace testing_support
