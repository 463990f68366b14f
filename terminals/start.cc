/*
 * Starts the two agent terminals. Each start first takes a terminal claim from the shell and holds
 * it in a Claim guard, so any early return gives it back. It then finds the runtime and the
 * agent's files, writes a sandbox script, and fills a SessionStart with the size, the work folder,
 * the script path and an environment: ours filtered, plus fixed entries and entries from the
 * settings file. The agent's location is looked up once per shell and kept in its AgentLocations
 * state. The claim passes to start_pty_session only at the very end.
 */
#include "terminals/start.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "core/files.h"
#include "terminals/agent_locate.h"
#include "terminals/pty_runner.h"
#include "terminals/sandbox_scripts.h"
#include "terminals/env.h"
#include "terminals/running.h"
#include "terminals/session.h"
#include "terminals/text.h"

namespace terminals {

namespace fs = std::filesystem;

namespace {

// Runs a start's preparations under its claim; any failure gives the claim back.
class Claim {
 public:
  // Takes the id that claim_terminal gave; the guard is made right after the claim so that every
  // failing return below releases it.
  explicit Claim(shell::Shell& shell, uint64_t id) : shell_(shell), id_(id) {}
  // Runs on every return from the start functions, including the failure returns before start() is
  // reached.
  ~Claim() {
    if (!handed_over_) release_terminal_claim(shell_, id_);
  }
  core::Result<std::string> start(const SessionStart& start) {
    handed_over_ = true;  // the session start gives the claim back itself when it fails
    // Called only as the last step; from here on the destructor does nothing, whatever
    // start_pty_session answers.
    return start_pty_session(shell_, id_, start);
  }

 private:
  shell::Shell& shell_;
  uint64_t id_;
  // False until start(): until then the claim belongs to this guard and is released in the
  // destructor.
  bool handed_over_ = false;
};

// Checked on paths before they reach the system, whose C calls read them only up to the first NUL.
bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// The system's text for EINVAL, so these refusals read like the system's own errors.
std::string invalid_argument_text() { return core::errno_text(EINVAL); }

// A folder's parent from its text alone: none for the root and the empty path.
std::optional<fs::path> parent_of(const fs::path& path) {
  // For example '/a/b' gives '/a' and '/a' gives '/', while '/' and '' give none.
  if (path.empty() || path == path.root_path()) return std::nullopt;
  return path.parent_path();
}

// The location kept in `field`, found by `find` the first time; when two starts race, the
// first value stored stays.
template <class Find>
core::Result<std::string> remembered_location(AgentLocations& locations, std::optional<std::string> AgentLocations::*field,
                                              Find&& find) {
  {
    // The lock is dropped before find() runs, so a slow search does not block other starts; two
    // starts may then both search.
    std::lock_guard lock(locations.mutex);
    if (locations.*field) return *(locations.*field);
  }
  auto found = find();
  if (!found) return core::fail(found.error());
  std::lock_guard lock(locations.mutex);
  // Keeps the value of whichever start stored first, so every caller sees the same location from
  // then on.
  if (!(locations.*field)) locations.*field = std::move(*found);
  return *(locations.*field);
}

}  // namespace

core::Result<std::string> start_terminal(shell::Shell& shell, uint16_t cols, uint16_t rows,
                                         const std::string& work_dir) {
  auto claim_id = claim_terminal(shell);
  if (!claim_id) return core::fail(claim_id.error());
  Claim claim(shell, *claim_id);

  auto bun = find_bun();
  if (!bun) return core::fail(bun.error());

  // The project folder is found from this start's work folder only the first time; later starts
  // reuse it even when they pass another work_dir.
  auto cached = remembered_location(*shell.states().state<AgentLocations>(), &AgentLocations::project_dir,
                                     [&] { return find_agent_project(work_dir); });
  if (!cached) return core::fail(cached.error());
  const std::string& project = *cached;
  // to_utf8_lossy turns the path into valid UTF-8 text for the script, with invalid bytes becoming
  // U+FFFD.
  std::string entry = to_utf8_lossy((fs::path(project) / "src" / "dev-entry.ts").string());

  // A NUL would cut the folder's path short and put the script somewhere else.
  if (has_nul(work_dir)) return core::fail(fmt::format("Failed to create sandbox script: {}", invalid_argument_text()));
  fs::path script = fs::path(work_dir) / kAgentScriptName;
  if (auto st = write_script(script, agent_sandbox_script(work_dir, *bun, entry)); !st)
    return core::fail(fmt::format("Failed to create sandbox script: {}", st.error()));

  SessionStart start;
  start.rows = rows;
  start.cols = cols;
  start.work_dir = work_dir;
  // The shell reads its script after entering the work folder: a relative path would miss it.
  std::error_code ec;
  // If the absolute path cannot be made, the path as given is used instead.
  fs::path absolute = fs::absolute(script, ec);
  start.init_script = to_utf8_lossy((ec ? script : absolute).string());
  start.env = filter_terminal_env();
  start.env["BUN_HOME"] = fmt::format("{}/.bun/{}", home_or_empty(), bun_platform_folder());
  start.env["TERM"] = "xterm-256color";
  // Settings entries are applied last, so they override TERM, BUN_HOME and any inherited variable
  // of the same name.
  for (auto& [name, value] : load_terminal_settings_env(project)) start.env[name] = value;
  return claim.start(start);
}

core::Result<std::string> start_writer_terminal(shell::Shell& shell, uint16_t cols, uint16_t rows,
                                                const std::string& work_dir) {
  auto claim_id = claim_terminal(shell);
  if (!claim_id) return core::fail(claim_id.error());
  Claim claim(shell, *claim_id);

  // The expanded path is used everywhere below, including as the session's work folder.
  std::string book = expand_tilde(work_dir);
  if (has_nul(book)) return core::fail(fmt::format("Failed to create book directory: {}", invalid_argument_text()));
  // Creates the folder and all its missing parents before anything is written into it.
  if (auto st = core::create_dir_all_0777(book); !st)
    return core::fail(fmt::format("Failed to create book directory: {}", st.error()));

  auto cached = remembered_location(*shell.states().state<AgentLocations>(), &AgentLocations::entry_script,
                                     [] { return find_agent_entry(); });
  if (!cached) return core::fail(cached.error());
  const std::string& entry = *cached;
  // The project is the entry's grandparent: '/p/src/entry.ts' gives '/p'. An entry too short to
  // have one fails.
  auto entry_parent = parent_of(fs::path(entry));
  auto project = entry_parent ? parent_of(*entry_parent) : std::nullopt;
  if (!project) return core::fail("Could not determine Claude project dir");

  auto bun = find_bun();
  if (!bun) return core::fail(bun.error());

  const char* env_home = std::getenv("HOME");
  // An unset or empty HOME falls back to system_home_dir; the start fails only when both are
  // empty.
  std::string home = env_home && *env_home ? std::string(env_home) : system_home_dir();
  if (home.empty()) return core::fail("Could not find documents dir");
  fs::path data_root = fs::path(home) / "Documents" / "Tandrel";
  if (auto st = core::create_dir_all_0777(data_root); !st) return core::fail(st.error());

  // Unlike the coding agent's script, this one goes into the data folder under the home, not into
  // the work folder.
  fs::path script = data_root / kWriterScriptName;
  if (auto st = write_script(script, writer_sandbox_script(book, *bun, entry)); !st)
    return core::fail(fmt::format("Failed to create sandbox script: {}", st.error()));

  SessionStart start;
  start.rows = rows;
  start.cols = cols;
  start.work_dir = book;
  start.init_script = to_utf8_lossy(script.string());
  start.env = filter_terminal_env();
  start.env["TERM"] = "xterm-256color";
  for (auto& [name, value] : load_terminal_settings_env(to_utf8_lossy(project->string()))) start.env[name] = value;
  return claim.start(start);
}

}  // namespace terminals
