#pragma once
// Whole-workspace backups: plain folder copies of the data root in backups/manual (by hand,
// and the safety copy before a restore) and backups/auto (automatic, pruned after seven days).
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_write.h"
#include "core/result.h"
#include "core/time_stamp.h"
#include "safety/step_hook.h"
#include "safety/tree_copy.h"

namespace safety {

namespace fs = std::filesystem;

struct BackupEntry {
  std::string name;
  std::string kind;        // "manual" or "auto"
  std::string path;        // the folder's path as text
  std::string created_at;  // the folder's modification time, UTC RFC 3339
};

core::ojson to_json(const BackupEntry& entry);
core::ojson to_json(const std::vector<BackupEntry>& entries);

// Automatic backups older than this many whole seconds are pruned.
inline constexpr int64_t kAutoBackupMaxAgeSeconds = 604800;

fs::path backups_root();

// Only these two kinds name a backups folder.
bool is_backup_kind(std::string_view kind);

// The backup folders of backups/<kind>, by name descending; links are not listed.
core::Result<std::vector<BackupEntry>> list_backups_of_kind(std::string_view kind);

// Copies the workspace into backups/<kind>/<name>. The copy is made under a hidden name and
// renamed into place when whole, so a failed copy is removed and never listed; an older
// backup of the same name (made within the same second) is replaced by the new one. Each book
// is one saved state, taken without holding its writers off for the copy (see CopyRules);
// `tests` may carry a `before_snapshot_copy` hook.
core::Status make_workspace_backup(std::string_view kind, const std::string& name, const CopyRules& tests = {});

// Deletes the entries of backups/auto older than seven days as of `now()` (asked anew for each).
// A folder is renamed out of the listed names before it is deleted; what an earlier pass left
// so is deleted first, whatever its age. `hook` runs before each rename and removal.
core::Status prune_auto_backups(const std::function<core::SystemTime()>& now, const StepHook& hook = {});

// The commands. A backup copies the live workspace while the author writes (each book one
// saved state); only a restore keeps the author waiting.
core::Result<std::string> create_backup();
core::Result<std::string> auto_backup();
core::Result<core::ojson> list_backups();
core::Status restore_backup();
core::Status import_data();

}  // namespace safety
