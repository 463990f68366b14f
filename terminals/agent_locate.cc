/*
 * Locates the bun executable and the agent project's dev entry script on disk by probing fixed
 * candidate paths in order and returning the first that exists. find_bun tries BUN_HOME, then two
 * folders under the home directory, then each PATH entry. find_agent_project walks up from the
 * work folder, then searches siblings of each folder and their children, then a few folders under
 * home. find_agent_entry only probes folders under home.
 */
#include "terminals/agent_locate.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "core/files.h"
#include "terminals/env.h"

namespace terminals {

namespace fs = std::filesystem;

namespace {

constexpr char kEntry[] = "src/dev-entry.ts";

// Existence here means path_status_readable succeeds for the path.
bool exists(const std::string& path) { return core::path_status_readable(path); }

// A folder's parent taken from its text alone: none for the root and the empty path.
std::optional<fs::path> parent_of(const fs::path& path) {
  // Stopping at the root matters: the root's parent_path is the root itself, so the upward walk
  // would otherwise repeat it.
  if (path.empty() || path == path.root_path()) return std::nullopt;
  return path.parent_path();
}

// A trailing slash would make parent_path return the same folder ("a/b/" gives "a/b"); a lone "/"
// is kept.
fs::path without_trailing_slashes(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(text);
}

bool holds_entry(const fs::path& folder) { return exists((folder / kEntry).string()); }

}  // namespace

// Chosen at compile time from the target architecture; anything that is not aarch64 gets the x64
// folder.
std::string bun_platform_folder() {
#if defined(__aarch64__)
  return "bun-linux-aarch64";
#else
  return "bun-linux-x64";
#endif
}

core::Result<std::string> find_bun() {
  // A BUN_HOME that is not valid UTF-8 is skipped, not an error.
  if (const char* bun_home = std::getenv("BUN_HOME"); bun_home && core::is_valid_utf8(bun_home)) {
    std::string candidate = fmt::format("{}/bun", bun_home);
    if (exists(candidate)) return candidate;
  }
  HomeLookup home = home_variable();
  // A failed home lookup ends the search with its error before PATH is looked at.
  if (!home.home) return core::fail(home.error);
  for (const std::string& candidate : {fmt::format("{}/.bun/{}/bun", *home.home, bun_platform_folder()),
                                       fmt::format("{}/.bun/bin/bun", *home.home)}) {
    if (exists(candidate)) return candidate;
  }
  if (const char* path = std::getenv("PATH"); path && core::is_valid_utf8(path)) {
    std::string_view rest = path;
    while (true) {
      size_t colon = rest.find(':');
      // PATH entries are tried left to right: "/usr/bin:/bin" checks "/usr/bin/bun", then
      // "/bin/bun".
      std::string candidate = fmt::format("{}/bun", rest.substr(0, colon));
      if (exists(candidate)) return candidate;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return core::fail("bun not found");
}

core::Result<std::string> find_agent_project(const std::string& work_dir) {
  std::vector<fs::path> folders = {without_trailing_slashes(work_dir)};
  // At most 15 folders: the work folder and up to 14 of its ancestors, nearest first.
  while (folders.size() < 15) {
    auto parent = parent_of(folders.back());
    if (!parent) break;
    folders.push_back(*parent);
  }
  for (const auto& folder : folders) {
    if (holds_entry(folder)) return folder.string();
  }
  // Beside each folder: its siblings, and the folders inside them.
  for (const auto& folder : folders) {
    auto parent = parent_of(folder);
    // The sibling search covers two levels: each sibling folder and each folder directly inside
    // it.
    if (!parent || !exists(parent->string())) continue;
    auto siblings = core::list_dir_names(*parent);
    if (!siblings) continue;
    for (const auto& name : *siblings) {
      fs::path sibling = *parent / name;
      if (!core::is_directory(sibling)) continue;
      if (holds_entry(sibling)) return sibling.string();
      auto inner = core::list_dir_names(sibling);
      if (!inner) continue;
      for (const auto& inner_name : *inner) {
        fs::path candidate = sibling / inner_name;
        if (core::is_directory(candidate) && holds_entry(candidate)) return candidate.string();
      }
    }
  }
  // The fixed folders are tried in list order and only after both searches fail.
  std::string home = home_or_empty();
  for (const char* name : {"Desktop/Kestrune", "Projects/Kestrune", "code/Kestrune", "dev/Kestrune",
                           "workspace/Kestrune"}) {
    fs::path folder = fmt::format("{}/{}", home, name);
    if (holds_entry(folder)) return folder.string();
  }
  return core::fail("dev-entry.ts not found");
}

// Unlike find_agent_project, this returns the entry file's path, not its folder, and fails
// outright without a home.
core::Result<std::string> find_agent_entry() {
  HomeLookup home = home_variable();
  if (!home.home) return core::fail(home.error);
  for (const char* folder : {"Desktop/ClaudCode/Kestrune", "Desktop/Kestrune", "Projects/Kestrune", "code/Kestrune",
                             "dev/Kestrune", "workspace/Kestrune"}) {
    std::string entry = fmt::format("{}/{}/{}", *home.home, folder, kEntry);
    if (exists(entry)) return entry;
  }
  return core::fail("dev-entry.ts not found in any known Claude Code project location");
}

}  // namespace terminals
