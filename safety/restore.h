#pragma once
// Restoring the workspace from a backup the user picked by name.
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"
#include "safety/step_hook.h"

namespace safety {

// Replaces the data root's books, settings, assets, skills, avatars, cache, exports and
// tandrel.db by the backup's, and lays the backup's other entries over the root's (files of
// the backup replace files of the same name; what only the root has stays). Everything is
// first copied into a staging folder inside the root and then swapped in by rename, so on
// failure the root is as it was, and after a kill the next start finishes or undoes the swap.
// Links of the backup that lead out of their book or the data root are left out; answers them.
core::Result<std::vector<std::string>> replace_workspace_from_backup(const std::filesystem::path& backup, const std::filesystem::path& root,
                                           const StepHook& hook = {});

// The folder of the listed backup of that kind and name, or "备份不存在: {}/{}" /
// "备份目录不存在: {}". Only "manual" and "auto" are kinds, and a name is one plain folder name.
core::Result<std::filesystem::path> find_backup(const std::string& name, const std::string& kind);

// Saves the workspace as backups/manual/pre_restore_workspace_<stamp> first, then restores from
// backups/<kind>/<name>: a books_backup_ folder replaces the books folder only, any other the
// workspace. The answer names the backup's links that were left out as leading outside. Holds the workspace exclusively throughout. The caller rewrites the files of live
// services (.server-port, .server-token) afterwards.
core::Result<std::string> restore_backup_by_name(std::string name, std::string kind);

// The same, with `hook` run before each step of the swap.
core::Result<std::string> restore_from_backup(const std::string& name, const std::string& kind, const StepHook& hook);

}  // namespace safety
