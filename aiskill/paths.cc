/*
 * Maps the paths the front end sends onto files for the AI-skill commands. working_folder reads
 * the current folder, and skill_base_folder replaces a build folder with its parent.
 * resolve_skill_path builds candidate paths from up to three distinct bases and probes the disk to
 * pick one. user_skills_dir and path_text are pure computations that the other files use.
 */
#include "aiskill/paths.h"

#include <unistd.h>

#include <vector>

#include "core/files.h"
#include "store/paths.h"
#include "terminals/text.h"

namespace aiskill {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> parent_of(const fs::path& path) {
  // The root's parent_path is the root itself, so answering none there stops any climb upward.
  if (path.empty() || path == path.root_path()) return std::nullopt;
  return path.parent_path();
}

}  // namespace

std::optional<fs::path> working_folder() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return std::nullopt;
  return cwd;
}

std::optional<fs::path> skill_base_folder() {
  auto cwd = working_folder();
  if (!cwd) return std::nullopt;
  if (cwd->filename() == kNativeFolderName) return parent_of(*cwd).value_or(*cwd);
  return cwd;
}

fs::path resolve_skill_path(const std::string& path, bool for_writing) {
  std::string normal = path;
  for (char& c : normal) {
    if (c == '\\') c = '/';
  }
  if (!normal.empty() && normal[0] == '/') return fs::path(normal);

  std::vector<fs::path> bases;
  if (auto cwd = working_folder()) {
    // Bases are kept distinct: in /x/build they are /x and /x/build, since the parent equals the
    // first base; in /x/y they are /x/y and /x.
    fs::path first = *skill_base_folder();
    bases.push_back(first);
    if (*cwd != first) bases.push_back(*cwd);
    if (auto parent = parent_of(*cwd); parent && *parent != first && *parent != *cwd) bases.push_back(*parent);
  }
  // Without a readable working folder, a relative path is answered unchanged.
  if (bases.empty()) return fs::path(normal);

  // Leading "./" pieces and the slashes left after them are stripped: "././/a" becomes "a".
  std::string_view relative = normal;
  while (relative.starts_with("./")) relative.remove_prefix(2);
  while (relative.starts_with("/")) relative.remove_prefix(1);

  std::vector<fs::path> candidates;
  // Each base's candidates come before the next base's: "aiskill/x" in /x/build tries
  // /x/aiskill/x, /x/src/aiskill/x, /x/build/aiskill/x, then /x/build/src/aiskill/x.
  for (const auto& base : bases) {
    candidates.push_back(base / relative);
    if (relative.starts_with("aiskill/")) candidates.push_back(base / "src" / relative);
    if (relative.starts_with("Skill/")) candidates.push_back(base / "demo" / relative);
  }
  for (const auto& candidate : candidates) {
    if (!for_writing) {
      if (core::path_status_readable(candidate)) return candidate;
    } else if (auto parent = parent_of(candidate); parent && core::path_status_readable(*parent)) {
      return candidate;
    }
  }
  // When nothing matches, the plain candidate under the first base is answered, so any later error
  // names that path.
  return candidates.front();
}

fs::path user_skills_dir() { return store::data_root() / "skills" / "user"; }

std::string path_text(const fs::path& path) { return terminals::to_utf8_lossy(path.native()); }

}  // namespace aiskill
