/*
 * Collects facts about the process's surroundings for the AI-skill commands: the home, data and
 * config folders, the OS name from os-release text, the shell's name and whether the skill base
 * folder is a git work tree. aiskill_get_env_info puts these together into one JSON object.
 * git_probe runs git at most twice through run_git, and os_name_and_version parses os-release text
 * with trim and unquote. Each folder getter that returns a Result first asks
 * core::create_dir_all_0777 to create its folder, so the caller gets either the path or that
 * error.
 */
#include "aiskill/env.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "core/files.h"
#include "core/spawn_attr.h"
#include "core/ids.h"
#include "store/paths.h"
#include "aiskill/paths.h"
#include "terminals/pty_runner.h"
#include "terminals/text.h"
#include "terminals/text_file.h"

extern char** environ;

namespace aiskill {

namespace {

std::string trim(std::string_view text) {
  // Only the six ASCII whitespace characters count; non-ASCII bytes are kept, so " main\n" becomes
  // "main".
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Runs `git` with the arguments in the folder, input empty, error output dropped; its standard
// output, or none when it cannot be started.
std::optional<std::string> run_git(const std::vector<std::string>& args, const std::string& folder) {
  // argv points into `program` and `copies`, which must outlive the spawn; the copies are needed
  // because data() of a const string gives only const char*.
  std::vector<char*> argv;
  std::string program = "git";
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  // Close-on-exec keeps both pipe ends out of any other child; the dup2 below gives git a
  // descriptor 1 without that flag.
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Closing every descriptor from 3 up leaves the child only the three standard streams.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The child changes folder before exec, so this process's working folder never changes.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  core::DefaultSignalsSpawnAttr attr;
  pid_t pid = -1;
  // posix_spawnp looks "git" up in PATH; a nonzero rc gives no output, not an empty string.
  int rc = posix_spawnp(&pid, "git", &actions, attr.get(), argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  std::string text;
  char buf[4096];
  // End of file comes only once every write end is closed; the parent closed its own end above, so
  // git's exit ends the loop, and EINTR retries the read.
  while (true) {
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  // Waiting reaps the child; its exit status is not looked at, so a git that fails still answers
  // whatever it printed, often nothing.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return text;
}

// One matching pair of outer quotes is taken off; single-quoted text is kept as it stands, while
// in double-quoted text each backslash is dropped and the next character kept, so "a\"b" becomes
// a"b.
std::string unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    char quote = value.front();
    value = value.substr(1, value.size() - 2);
    if (quote == '\'') return std::string(value);
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      out += value[i];
    }
    return out;
  }
  return std::string(value);
}

}  // namespace

std::string aiskill_get_home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return terminals::to_utf8_lossy(home);
  std::string system = terminals::system_home_dir();
  return system.empty() ? "/tmp" : system;
}

core::Result<std::string> aiskill_get_user_skills_dir() {
  auto dir = user_skills_dir();
  if (auto st = core::create_dir_all_0777(dir); !st)
    return core::fail(fmt::format("Failed to create user skill dir {}: {}", path_text(dir), st.error()));
  return path_text(dir);
}

core::Result<std::string> aiskill_get_data_dir() {
  auto dir = store::data_root();
  if (auto st = core::create_dir_all_0777(dir); !st)
    return core::fail(fmt::format("Failed to create data dir {}: {}", path_text(dir), st.error()));
  return path_text(dir);
}

// When XDG_CONFIG_HOME is unset or not valid UTF-8, home is found as in aiskill_get_home_dir, but
// without its "/tmp" fallback.
std::string aiskill_get_claude_config_home() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && core::is_valid_utf8(config))
    return fmt::format("{}/claude", config);
  std::string home;
  if (const char* env = std::getenv("HOME"); env && *env) {
    home = terminals::to_utf8_lossy(env);
  } else {
    home = terminals::system_home_dir();
  }
  return fmt::format("{}/claude", fmt::format("{}/.config", home));
}

std::pair<bool, std::optional<std::string>> git_probe(const std::string& folder) {
  auto inside = run_git({"rev-parse", "--is-inside-work-tree"}, folder);
  // Outside a work tree git prints only to the dropped error stream, so the trimmed output is not
  // "true" and no branch is looked up.
  if (!inside || trim(terminals::to_utf8_lossy(*inside)) != "true") return {false, std::nullopt};
  auto branch = run_git({"rev-parse", "--abbrev-ref", "HEAD"}, folder);
  if (!branch) return {true, std::nullopt};
  std::string name = trim(terminals::to_utf8_lossy(*branch));
  // Empty output counts as no branch; on a detached HEAD git prints "HEAD", which is passed
  // through as the name.
  if (name.empty()) return {true, std::nullopt};
  return {true, name};
}

std::string os_name_and_version(std::string_view os_release) {
  std::map<std::string, std::string> values;
  size_t at = 0;
  // Each line is split at its first "="; lines starting with "#" or without "=" are skipped, and a
  // repeated key keeps its last value.
  while (at < os_release.size()) {
    size_t end = os_release.find('\n', at);
    // A last line with no newline runs to the end of the text.
    std::string_view line = os_release.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? os_release.size() : end + 1;
    size_t eq = line.find('=');
    if (line.starts_with("#") || eq == std::string_view::npos) continue;
    values[trim(line.substr(0, eq))] = unquote(trim(line.substr(eq + 1)));
  }
  auto get = [&](const char* key) {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
  };
  std::string name = get("NAME"), version = get("VERSION_ID");
  if (!name.empty() && !version.empty()) return name + " " + version;
  // Example: "NAME=Fedora" with PRETTY_NAME="Fedora Linux 40" and no VERSION_ID answers "Fedora
  // Linux 40", as PRETTY_NAME wins over a bare NAME.
  if (!get("PRETTY_NAME").empty()) return get("PRETTY_NAME");
  if (!name.empty()) return name;
  return "Linux";
}

core::ojson aiskill_get_env_info() {
  auto base = skill_base_folder();
  // When the working folder cannot be read, "." is reported and git runs in the process's own
  // current folder.
  std::string cwd = base ? path_text(*base) : ".";
  std::string shell = "bash";
  if (const char* value = std::getenv("SHELL"); value && core::is_valid_utf8(value)) {
    std::string_view text = value;
    // Takes the text after the last "/": "/bin/zsh" gives "zsh", while a value ending in "/"
    // leaves "bash".
    std::string_view last = text.substr(text.rfind('/') == std::string_view::npos ? 0 : text.rfind('/') + 1);
    if (!last.empty()) shell = last;
  }
  std::string os = "Linux";
  // The first file that can be read wins, /etc before /usr/lib; its text alone decides the name,
  // even when it names nothing.
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    if (auto text = terminals::read_regular_text_file(file)) {
      os = os_name_and_version(*text);
      break;
    }
  }
  auto [is_repo, branch] = git_probe(cwd);
  core::ojson info;
  info["cwd"] = cwd;
  info["platform"] = "linux";
  info["os_version"] = os;
  info["shell"] = shell;
  info["is_git_repo"] = is_repo;
  // Null both outside a work tree and when git reports no branch.
  info["git_branch"] = core::or_null(branch);
  return info;
}

std::string aiskill_generate_session_id() { return core::new_uuid_v4(); }

}  // namespace aiskill
