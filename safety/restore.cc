/*
 * Restores the data root from a backup folder. The backup is copied into a staging folder inside
 * the root, links that lead out are dropped, and what the root keeps is laid over the copy before
 * the swap. restore_from_backup finds the listed backup, holds the workspace exclusively and saves
 * a manual safety backup. It then picks a books-only or whole-workspace restore by the backup's
 * name prefix. A failing stage step removes its staging folder; swap_into_root does the swap
 * itself.
 */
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
#include <fmt/ranges.h>

#include "core/files.h"
#include "core/time_stamp.h"
#include "safety/backups.h"
#include "safety/fresh_dir.h"
#include "safety/restore_links.h"
#include "safety/tree_copy.h"
#include "safety/workspace_swap.h"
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

// lstat does not follow links, so a dangling link still counts as existing and is never
// overwritten by a copy.
bool entry_exists(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// A link to a folder is not a real folder here, so add_missing never descends through a link on
// either side.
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
  // An entry that both sides have, where either side is not a real folder, is left as `into` has
  // it.
  for (const auto& name : *names) {
    if (!entry_exists(into / name)) {
      if (auto st = copy_entry(from, name, into); !st) return st;
    } else if (is_real_dir(from / name) && is_real_dir(into / name)) {
      if (auto st = add_missing(from / name, into / name); !st) return st;
    }
  }
  return {};
}

// Runs `stage` on a fresh staging folder in the root (it copies the backup in, then answers
// the links it left out, and lays what the root keeps over the copy), then swaps it in.
template <class Stage>
core::Result<std::vector<std::string>> staged_restore(const fs::path& root, const std::vector<std::string>& take_out,
                                                      const StepHook& hook, Stage stage) {
  // The staging folder is made inside the root, so the swap can move its entries in by rename.
  auto staging = make_fresh_dir(root, kStagingPrefix);
  if (!staging) return core::fail(staging.error());
  auto dropped = stage(*staging);
  if (!dropped) {
    (void)remove_tree(*staging);
    return core::fail(dropped.error());
  }
  // When the swap fails, its error is answered and the list of dropped links is lost.
  if (auto st = swap_into_root(root, *staging, take_out, hook); !st) return core::fail(st.error());
  return dropped;
}

// The stamp has whole-second resolution, so two calls within one second give the same text.
std::string stamp_now() { return core::local_strftime(std::chrono::system_clock::now(), "%Y%m%d_%H%M%S"); }

}  // namespace

core::Result<std::vector<std::string>> replace_workspace_from_backup(const fs::path& backup, const fs::path& root,
                                                                     const StepHook& hook) {
  // All eight replaced names are taken out of the root by the swap.
  std::vector<std::string> take_out(kReplaced.begin(), kReplaced.end());
  return staged_restore(root, take_out, hook, [&](const fs::path& staging) -> core::Result<std::vector<std::string>> {
    if (auto st = copy_workspace(backup, staging); !st) return core::fail(st.error());
    // Judged before the root's own entries join: links of the live workspace stay as they are.
    auto dropped = drop_outside_links(staging, root);
    if (!dropped) return core::fail(dropped.error());
    auto staged = names_in(staging);
    if (!staged) return core::fail(staged.error());
    for (const auto& name : *staged) {
      // Only folders that are not replaced and are real folders in both the root and the staging
      // copy get the root's missing entries. Replaced entries come from the backup alone.
      if (!is_replaced(name) && is_real_dir(root / name) && is_real_dir(staging / name)) {
        if (auto st = add_missing(root / name, staging / name); !st) return core::fail(st.error());
      }
    }
    return dropped;
  });
}

core::Result<fs::path> find_backup(const std::string& name, const std::string& kind) {
  // The same message covers an unknown kind, a name that is not plain and a name not in the
  // listing.
  auto not_found = [&] { return core::fail(fmt::format("备份不存在: {}/{}", kind, name)); };
  // Both are checked before any path is built, so a name such as "../x" never reaches the backups
  // folder.
  if (!is_backup_kind(kind) || !core::is_plain_component(name)) return not_found();
  auto entries = list_backups_of_kind(kind);
  if (!entries) return core::fail(entries.error());
  auto found = std::find_if(entries->begin(), entries->end(), [&](const BackupEntry& e) { return e.name == name; });
  if (found == entries->end()) return not_found();
  fs::path backup = backups_root() / kind / name;
  // The error shows the path from the listing entry, not the joined path.
  if (!core::path_status_readable(backup)) return core::fail(fmt::format("备份目录不存在: {}", found->path));
  return backup;
}

core::Result<std::string> restore_backup_by_name(std::string name, std::string kind) {
  return restore_from_backup(name, kind, {});
}

core::Result<std::string> restore_from_backup(const std::string& name, const std::string& kind, const StepHook& hook) {
  auto found = find_backup(name, kind);
  if (!found) return core::fail(found.error());
  const fs::path& backup = *found;

  // The hold lasts until return, so the safety backup and the swap both run with the workspace
  // held.
  store::WorkspaceExclusive hold;
  // The safety copy must not take the place of the backup being restored (same second).
  std::string safety_name = "pre_restore_workspace_" + stamp_now();
  // The safety copy goes into manual, so only a manual backup can share its name. Restoring a
  // safety copy made in the current second waits in 50 ms steps until the stamp reaches the next
  // second.
  while (kind == "manual" && safety_name == name) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    safety_name = "pre_restore_workspace_" + stamp_now();
  }
  if (auto st = make_workspace_backup("manual", safety_name); !st) return core::fail(st.error());

  fs::path root = store::data_root();
  core::Result<std::vector<std::string>> dropped;
  // A books_backup_ folder becomes staging/books and only "books" is taken out of the root. Its
  // links are still judged from the staging folder's top, so they must stay inside their book.
  if (name.starts_with("books_backup_")) {
    dropped = staged_restore(root, {"books"}, hook,
                             [&](const fs::path& staging) -> core::Result<std::vector<std::string>> {
                               if (auto st = copy_dir_all(backup, staging / "books"); !st) return core::fail(st.error());
                               return drop_outside_links(staging, root);
                             });
  } else {
    dropped = replace_workspace_from_backup(backup, root, hook);
  }
  if (!dropped) return core::fail(dropped.error());
  std::string done = fmt::format("数据已从备份 {} 恢复", name);
  // The note is added only when links were dropped; their paths are joined with 、 in sorted order.
  if (!dropped->empty())
    done += fmt::format("；备份中以下链接指向所在书籍或数据目录之外，未恢复: {}", fmt::join(*dropped, "、"));
  return done;
}

}  // namespace safety
