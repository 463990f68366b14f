#include "safety/restore.h"

#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/files.h"
#include "core/time_stamp.h"
#include "safety/backups.h"
#include "safety/fresh_dir.h"
#include "safety/tree_copy.h"
#include "store/paths.h"
#include "store/workspace_gate.h"

namespace safety {

namespace {

// The entries a workspace restore replaces whole; the others are laid over.
constexpr std::array<std::string_view, 8> kReplaced = {"books", "settings", "assets", "skills",
                                                       "avatars", "cache", "exports", "tandrel.db"};

bool is_replaced(std::string_view name) {
  for (auto r : kReplaced) {
    if (r == name) return true;
  }
  return false;
}

bool entry_exists(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_real_dir(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

core::Result<std::vector<std::string>> names_in(const fs::path& dir) {
  auto names = core::list_dir_names(dir);
  if (!names) return core::fail(names.error().error);
  return *names;
}

// Copies into `into` what `from` has and `into` lacks, descending into folders both have:
// the backup's files win, the root's other files survive.
core::Status add_missing(const fs::path& from, const fs::path& into) {
  auto names = names_in(from);
  if (!names) return core::fail(names.error());
  for (const auto& name : *names) {
    if (!entry_exists(into / name)) {
      if (auto st = copy_entry(from, name, into); !st) return st;
    } else if (is_real_dir(from / name) && is_real_dir(into / name)) {
      if (auto st = add_missing(from / name, into / name); !st) return st;
    }
  }
  return {};
}

// Moves the staged entries into the root by rename. Root entries in `take_out` (and those the
// staging replaces) go to a trash folder first; any failed rename puts everything back.
core::Status swap_in(const fs::path& root, const fs::path& staging, const std::vector<std::string>& take_out) {
  auto staged = names_in(staging);
  if (!staged) return core::fail(staged.error());
  auto trash = make_fresh_dir(root, ".restore-old-");
  if (!trash) return core::fail(trash.error());
  std::vector<std::string> out_names = take_out;
  for (const auto& name : *staged) {
    if (std::find(out_names.begin(), out_names.end(), name) == out_names.end()) out_names.push_back(name);
  }
  std::vector<std::string> moved_out, moved_in;
  auto undo = [&](int err) -> core::Status {
    for (auto it = moved_in.rbegin(); it != moved_in.rend(); ++it)
      (void)::rename((root / *it).c_str(), (staging / *it).c_str());
    for (auto it = moved_out.rbegin(); it != moved_out.rend(); ++it)
      (void)::rename((*trash / *it).c_str(), (root / *it).c_str());
    (void)remove_tree(*trash);
    return core::fail(core::errno_text(err));
  };
  for (const auto& name : out_names) {
    if (!entry_exists(root / name)) continue;
    if (::rename((root / name).c_str(), (*trash / name).c_str()) != 0) return undo(errno);
    moved_out.push_back(name);
  }
  for (const auto& name : *staged) {
    if (::rename((staging / name).c_str(), (root / name).c_str()) != 0) return undo(errno);
    moved_in.push_back(name);
  }
  // The old entries are gone from the workspace now; leftovers of a failed removal are only
  // wasted space.
  (void)remove_tree(*trash);
  return {};
}

// Runs `stage` on a fresh staging folder in the root, then swaps its result in; the staging
// folder never outlives the call.
template <class Stage>
core::Status staged_restore(const fs::path& root, const std::vector<std::string>& take_out, Stage stage) {
  auto staging = make_fresh_dir(root, ".restore-staging-");
  if (!staging) return core::fail(staging.error());
  core::Status st = stage(*staging);
  if (st) st = swap_in(root, *staging, take_out);
  (void)remove_tree(*staging);
  return st;
}

std::string stamp_now() { return core::local_strftime(std::chrono::system_clock::now(), "%Y%m%d_%H%M%S"); }

}  // namespace

core::Status replace_workspace_from_backup(const fs::path& backup, const fs::path& root) {
  std::vector<std::string> take_out(kReplaced.begin(), kReplaced.end());
  return staged_restore(root, take_out, [&](const fs::path& staging) -> core::Status {
    if (auto st = copy_workspace(backup, staging); !st) return st;
    auto staged = names_in(staging);
    if (!staged) return core::fail(staged.error());
    for (const auto& name : *staged) {
      if (!is_replaced(name) && is_real_dir(root / name) && is_real_dir(staging / name)) {
        if (auto st = add_missing(root / name, staging / name); !st) return st;
      }
    }
    return {};
  });
}

core::Result<fs::path> find_backup(const std::string& name, const std::string& kind) {
  auto not_found = [&] { return core::fail(fmt::format("备份不存在: {}/{}", kind, name)); };
  if (!is_backup_kind(kind) || !core::is_plain_component(name)) return not_found();
  auto entries = list_backups_of_kind(kind);
  if (!entries) return core::fail(entries.error());
  auto found = std::find_if(entries->begin(), entries->end(), [&](const BackupEntry& e) { return e.name == name; });
  if (found == entries->end()) return not_found();
  fs::path backup = backups_root() / kind / name;
  if (!core::path_status_readable(backup)) return core::fail(fmt::format("备份目录不存在: {}", found->path));
  return backup;
}

core::Result<std::string> restore_backup_by_name(std::string name, std::string kind) {
  auto found = find_backup(name, kind);
  if (!found) return core::fail(found.error());
  const fs::path& backup = *found;

  store::WorkspaceExclusive hold;
  // The safety copy must not take the place of the backup being restored (same second).
  std::string safety_name = "pre_restore_workspace_" + stamp_now();
  while (kind == "manual" && safety_name == name) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    safety_name = "pre_restore_workspace_" + stamp_now();
  }
  if (auto st = make_workspace_backup("manual", safety_name); !st) return core::fail(st.error());

  fs::path root = store::data_root();
  core::Status st;
  if (name.starts_with("books_backup_")) {
    st = staged_restore(root, {"books"},
                        [&](const fs::path& staging) { return copy_dir_all(backup, staging / "books"); });
  } else {
    st = replace_workspace_from_backup(backup, root);
  }
  if (!st) return core::fail(st.error());
  return fmt::format("数据已从备份 {} 恢复", name);
}

}  // namespace safety
