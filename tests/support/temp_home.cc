/*
 * Gives each test an isolated HOME and a way to run real commands. TempHome makes a private
 * temporary folder and points HOME at it for its lifetime, then restores or unsets the old value.
 * A static count records whether any TempHome is live. CommandHarness reuses a live TempHome or
 * makes its own, runs app setup on a headless shell, and blocks on each dispatched command's
 * asynchronous answer through a promise.
 */
#include "tests/support/temp_home.h"

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include "app/setup_app.h"
#include "ipc/command_table.h"
#include "store/book_files.h"
#include "store/paths.h"

namespace testing_support {

TempHome::TempHome() {
  std::string tmpl = (fs::temp_directory_path() / "tandrel-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable buffer. On
  // failure the process aborts, because no isolated HOME exists.
  char* made = ::mkdtemp(tmpl.data());
  if (!made) std::abort();
  home_ = made;
  if (const char* old = std::getenv("HOME")) {
    old_home_ = old;
    had_home_ = true;
  }
  ::setenv("HOME", home_.c_str(), 1);
  ++live_count_;
}

TempHome::~TempHome() {
  --live_count_;
  std::error_code ec;
  // Owner permissions are restored first so that remove_all succeeds even if a test made the
  // folder read-only. Errors go into ec so the destructor never throws.
  fs::permissions(home_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(home_, ec);
  if (had_home_) {
    ::setenv("HOME", old_home_.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

CommandHarness::CommandHarness() {
  if (!TempHome::active()) own_home_ = std::make_unique<TempHome>();
  auto st = app::setup_app(shell_);
  EXPECT_TRUE(st.has_value()) << (st ? "" : st.error());
  dispatcher_ = std::make_unique<ipc::Dispatcher>(ipc::Context{shell_, tasks_}, ipc::command_table());
}

fs::path CommandHarness::data_root() const { return store::data_root(); }

ipc::Answer CommandHarness::call(const std::string& name, const core::json& args) {
  ipc::Invoke invoke;
  invoke.name = name;
  invoke.payload = args;
  auto promise = std::make_shared<std::promise<ipc::Answer>>();
  auto future = promise->get_future();
  invoke.respond = [promise](ipc::Answer a) { promise->set_value(std::move(a)); };
  // A false return means no command has that name and no answer will ever come. The harness
  // answers with the not-found error itself instead of waiting on the future forever.
  if (!dispatcher_->handle_invoke(std::move(invoke))) return core::fail(ipc::command_not_found(name));
  return future.get();
}

core::json CommandHarness::ok(const std::string& name, const core::json& args) {
  auto answer = call(name, args);
  EXPECT_TRUE(answer.has_value()) << name << ": " << (answer ? "" : answer.error());
  if (!answer) return nullptr;
  return core::json::parse(*answer);
}

std::string CommandHarness::err(const std::string& name, const core::json& args) {
  auto answer = call(name, args);
  EXPECT_FALSE(answer.has_value()) << name << " answered " << (answer ? *answer : "");
  return answer ? std::string() : answer.error();
}

void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

core::Status write_draft_book_meta(std::string_view book_id) {
  store::BookMeta meta;
  meta.id = book_id;
  meta.title = "书";
  meta.created_at = meta.updated_at = "2024-01-01T00:00:00+00:00";
  meta.status = "draft";
  return store::write_book_meta(book_id, meta);
}

}  // namespace testing_support
