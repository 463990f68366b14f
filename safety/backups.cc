#include "safety/backups.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include <fmt/format.h>

#include "core/files.h"
#include "safety/database_copy.h"
#include "safety/fresh_dir.h"
#include "safety/tree_copy.h"
#include "safety/workspace_swap.h"
#include "store/book_lock.h"
#include "store/paths.h"
#include "store/workspace_gate.h"

namespace safety {

namespace {

// Copies in progress and backups being pruned carry these prefixes; they are never listed.
constexpr std::string_view kPartialPrefix = ".partial-";
constexpr std::string_view kPruningPrefix = ".pruning-";

core::SystemTime to_time_point(const timespec& ts) {
  return core::SystemTime(std::chrono::duration_cast<core::SystemTime::duration>(std::chrono::seconds(ts.tv_sec) +
                                                                               std::chrono::nanoseconds(ts.tv_nsec)));
}

// Copies left by a run that never finished (the program was killed): only one backup runs at a
// time and never beside a restore, so nothing with these names is in use.
void remove_leftovers(const fs::path& dir, std::initializer_list<std::string_view> prefixes) {
  auto names = core::list_dir_names(dir);
  if (!names) return;
  for (const auto& name : *names) {
    for (auto prefix : prefixes) {
      if (name.starts_with(prefix)) (void)remove_tree(dir / name);
    }
  }
}

// The live workspace while its writers go on: each book folder (its outline workshop with it)
// is copied while its writers work and taken again, only what changed, until a pass saw none of
// them come in, so every book is one saved state and a save never waits for a whole book to be
// read; the database is read through SQLite's own backup, never its journal. The caller holds
// the workspace gate (no restore swaps the folders meanwhile).
core::Status copy_live_workspace(const fs::path& target, const CopyRules& tests) {
  fs::path database = store::database_path();
  std::string database_name = database.filename().string();
  CopyRules rules = tests;
  rules.workspace = true;
  rules.skip_top = database_files(database_name);
  rules.writers_of = [](const fs::path& relative) -> std::optional<FolderWriters> {
    auto part = relative.begin();
    if (part == relative.end() || *part != "books" || ++part == relative.end()) return std::nullopt;
    std::string book = part->string();
    if (++part != relative.end()) return std::nullopt;
    return FolderWriters{
        [book] { return store::book_writer_visits(book); },
        [book]() -> std::shared_ptr<void> {
          struct Held {
            store::BookGuard book;
            std::unique_lock<std::recursive_mutex> outline;
          };
          store::BookGuard guard = store::lock_book(book);
          return std::make_shared<Held>(Held{std::move(guard), store::lock_outline(book)});
        }};
  };
  if (auto st = copy_tree(store::data_root(), target, rules); !st) return st;
  return copy_database(database, target / database_name);
}

// One backup at a time: two would take each other's copies for leftovers.
std::mutex& backup_mutex() {
  static std::mutex m;
  return m;
}

std::string stamp_now() { return core::local_strftime(std::chrono::system_clock::now(), "%Y%m%d_%H%M%S"); }

}  // namespace

core::ojson to_json(const BackupEntry& entry) {
  core::ojson j;
  j["name"] = entry.name;
  j["kind"] = entry.kind;
  j["path"] = entry.path;
  j["createdAt"] = entry.created_at;
  return j;
}

core::ojson to_json(const std::vector<BackupEntry>& entries) {
  core::ojson out = core::ojson::array();
  for (const auto& e : entries) out.push_back(to_json(e));
  return out;
}

fs::path backups_root() { return store::data_root() / "backups"; }

bool is_backup_kind(std::string_view kind) { return kind == "manual" || kind == "auto"; }

core::Result<std::vector<BackupEntry>> list_backups_of_kind(std::string_view kind) {
  std::vector<BackupEntry> out;
  if (!is_backup_kind(kind)) return out;
  fs::path dir = backups_root() / fs::path(kind);
  if (!core::path_status_readable(dir)) return out;
  auto names = core::list_dir_names(dir);
  if (!names) {
    if (names.error().at_entry) return core::fail(names.error().error);
    return core::fail(fmt::format("读取备份目录失败 {}: {}", path_text(dir), names.error().error));
  }
  for (const auto& name : *names) {
    if (name.starts_with(kPartialPrefix) || name.starts_with(kPruningPrefix)) continue;
    fs::path path = dir / name;
    struct stat st{};
    // Not following links: a link in a backups folder is no backup of ours.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (!core::is_valid_utf8(name)) return core::fail(fmt::format("备份目录名无效: {}", path_text(path)));
    out.push_back(BackupEntry{name, std::string(kind), path_text(path), core::utc_to_rfc3339(to_time_point(st.st_mtim))});
  }
  std::stable_sort(out.begin(), out.end(), [](const BackupEntry& a, const BackupEntry& b) { return a.name > b.name; });
  return out;
}

core::Status make_workspace_backup(std::string_view kind, const std::string& name, const CopyRules& tests) {
  fs::path dir = backups_root() / fs::path(kind);
  if (auto st = core::create_dir_all_0777(dir); !st) return st;
  // Both kinds' folders: a restore's safety copy cut short lies among the manual backups.
  for (const char* each : {"manual", "auto"}) remove_leftovers(backups_root() / each, {kPartialPrefix});
  // A restore a kill cut short is settled before its work folders could be taken for data.
  if (auto st = recover_workspace_swap(store::data_root()); !st) return st;
  auto staging = make_fresh_dir(dir, fmt::format("{}{}-", kPartialPrefix, name));
  if (!staging) return core::fail(staging.error());
  auto discard = [&](std::string error) -> core::Status {
    (void)remove_tree(*staging);
    return core::fail(std::move(error));
  };
  if (auto st = copy_live_workspace(*staging, tests); !st) return discard(st.error());
  fs::path target = dir / name;
  if (::rename(staging->c_str(), target.c_str()) == 0) return {};
  if (errno != EEXIST && errno != ENOTEMPTY) return discard(core::errno_text(errno));
  // A backup of the same name (made within the same second): the new copy takes its place.
  if (::renameat2(AT_FDCWD, staging->c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0)
    return discard(core::errno_text(errno));
  (void)remove_tree(*staging);
  return {};
}

core::Status prune_auto_backups(const std::function<core::SystemTime()>& now, const StepHook& hook) {
  fs::path dir = backups_root() / "auto";
  auto names = core::list_dir_names(dir);
  if (!names) {
    if (names.error().at_entry)
      return core::fail(fmt::format("读取备份目录项失败 {}: {}", path_text(dir), names.error().error));
    return core::fail(fmt::format("读取备份目录失败 {}: {}", path_text(dir), names.error().error));
  }
  auto remove_dir = [&](const fs::path& path, const fs::path& shown) -> core::Status {
    core::Status removed;
    if (int err = before_step(hook); err != 0) removed = core::fail(core::errno_text(err));
    else removed = remove_tree(path);
    if (!removed) return core::fail(fmt::format("删除过期备份目录失败 {}: {}", path_text(shown), removed.error()));
    return {};
  };
  // Folders an earlier pass was stopped in the middle of deleting.
  for (const auto& name : *names) {
    if (name.starts_with(kPruningPrefix)) {
      if (auto st = remove_dir(dir / name, dir / name); !st) return st;
    }
  }
  for (const auto& name : *names) {
    if (name.starts_with(kPruningPrefix)) continue;
    fs::path path = dir / name;
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0)
      return core::fail(fmt::format("读取备份元数据失败 {}: {}", path_text(path), core::errno_text(errno)));
    auto modified = to_time_point(st.st_mtim);
    auto current = now();
    if (modified > current)
      return core::fail(fmt::format("计算备份时间失败 {}: {}", path_text(path), "second time provided was later than self"));
    auto age = std::chrono::duration_cast<std::chrono::seconds>(current - modified).count();
    if (age <= kAutoBackupMaxAgeSeconds) continue;
    if (S_ISDIR(st.st_mode)) {
      // Out of the listed names first: a deletion cut short leaves no half backup that is
      // listed as new (its time becomes the time of the deletion) or restored.
      auto hidden = random_name(kPruningPrefix);
      if (!hidden) return core::fail(fmt::format("删除过期备份目录失败 {}: {}", path_text(path), hidden.error()));
      int err = before_step(hook);
      if (err == 0 && ::rename(path.c_str(), (dir / *hidden).c_str()) != 0) err = errno;
      if (err != 0)
        return core::fail(fmt::format("删除过期备份目录失败 {}: {}", path_text(path), core::errno_text(err)));
      if (auto r = remove_dir(dir / *hidden, path); !r) return r;
    } else if (::unlink(path.c_str()) != 0) {
      // A link is removed itself, never what it points to.
      return core::fail(fmt::format("删除过期备份文件失败 {}: {}", path_text(path), core::errno_text(errno)));
    }
  }
  return {};
}

core::Result<std::string> create_backup() {
  std::lock_guard one(backup_mutex());
  store::WorkspaceWriter workspace;
  std::string stamp = stamp_now();
  if (auto st = make_workspace_backup("manual", "workspace_backup_" + stamp); !st) return core::fail(st.error());
  return fmt::format("完整创作空间备份已创建: workspace_backup_{}", stamp);
}

core::Result<std::string> auto_backup() {
  std::lock_guard one(backup_mutex());
  store::WorkspaceWriter workspace;
  if (auto st = make_workspace_backup("auto", "auto_workspace_backup_" + stamp_now()); !st)
    return core::fail(st.error());
  if (auto st = prune_auto_backups([] { return std::chrono::system_clock::now(); }); !st)
    return core::fail(st.error());
  return std::string("自动备份完成");
}

core::Result<core::ojson> list_backups() {
  auto manual = list_backups_of_kind("manual");
  if (!manual) return core::fail(manual.error());
  auto automatic = list_backups_of_kind("auto");
  if (!automatic) return core::fail(automatic.error());
  manual->insert(manual->end(), automatic->begin(), automatic->end());
  std::stable_sort(manual->begin(), manual->end(),
                   [](const BackupEntry& a, const BackupEntry& b) { return a.created_at > b.created_at; });
  return to_json(*manual);
}

core::Status restore_backup() {
  return core::fail("恢复备份必须由用户明确选择备份，不允许自动恢复最新备份。");
}

core::Status import_data() { return core::fail("导入数据尚未实现，不能返回成功结果。"); }

}  // namespace safety
