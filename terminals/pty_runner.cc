/*
 * Runs one shell command to its end. It resolves the folder, starts the child with
 * start_pty_child, collects its output under a deadline and turns the outcome into an ExecResult
 * with the terminal output cleaned. terminal_exec wraps this for the front end and answers JSON.
 */
#include "terminals/pty_runner.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "core/files.h"
#include "terminals/pty_child.h"
#include "terminals/text.h"

namespace terminals {

std::string system_home_dir() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it has no limit, so 16384 bytes is used instead.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A failed lookup, no entry for the user or no home field all give the empty text.
  if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir) return {};
  return to_utf8_lossy(found->pw_dir);
}

namespace {

std::string home_for_tilde() {
  if (const char* home = std::getenv("HOME"); home && core::is_valid_utf8(home)) return home;
  return system_home_dir();
}

std::string default_work_dir() {
  // Unlike the tilde's home, any non-empty HOME is used here, even one that is not UTF-8.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  return system_home_dir();
}

}  // namespace

std::string expand_tilde(const std::string& path) {
  // Only "~/x" is expanded: "~", "~user/x" and "a/~/b" stay as they are; with HOME=/home/a,
  // "~/src" becomes "/home/a/src".
  if (path.size() < 2 || !path.starts_with("~/")) return path;
  std::string home = home_for_tilde();
  if (home.empty()) return path;
  return home + "/" + path.substr(2);
}

core::Result<ExecResult> run_pty_command(const std::string& command, const std::optional<std::string>& work_dir,
                                         std::optional<uint64_t> timeout_secs, std::stop_token stop,
                                         RunnerProcesses* runner) {
  std::string dir = work_dir ? expand_tilde(*work_dir) : default_work_dir();
  // must_enter is false, so a folder that cannot be entered leaves the shell in the inherited
  // folder.
  auto child = start_pty_child(command, dir, false, runner);
  if (!child) return core::fail(child.error());
  PtyOutput output =
      collect_pty_output(*child, deadline_after(timeout_secs.value_or(kDefaultRunSeconds)), stop, runner);
  ExecResult result;
  // A timed-out run drops whatever output was collected and answers only the fixed text.
  if (output.timed_out) {
    result.stdout_text = kTimeoutText;
    result.exit_code = -1;
    result.timed_out = true;
    return result;
  }
  result.stdout_text = clean_terminal_output(output.bytes);
  result.exit_code = output.exit_code;
  result.truncated = output.truncated;
  return result;
}

core::Result<core::ojson> terminal_exec(std::shared_ptr<RunnerProcesses> runner, std::string command,
                                        std::optional<std::string> work_dir, std::optional<uint64_t> timeout_secs) {
  // The empty stop token means only the time limit or the runner's end can cut this run short.
  auto result = run_pty_command(command, work_dir, timeout_secs, {}, runner.get());
  if (!result) return core::fail(result.error());
  return to_ojson(*result);
}

}  // namespace terminals
