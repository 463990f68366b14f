#pragma once
// Copying folder trees for backups and restores. Files are copied with their bytes and
// permission bits; links are copied as links and never followed, so a walk can neither loop
// nor reach outside the tree; pipes, sockets and devices are left out. An entry that vanishes
// while the tree is copied (a file replaced by an atomic save, SQLite's journal) is left out
// too: copying a folder that is being written never fails for that.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace safety {

namespace fs = std::filesystem;

// What a copy leaves out or holds beyond the plain tree.
struct CopyRules {
  // A workspace copy: the top-level "backups" folder, the running process's lock file and the
  // work folders of a restore are left out, and so are temporary files of atomic writes.
  bool workspace = false;
  // Further top-level names left out.
  std::vector<std::string> skip_top;
  // Asked for each folder (its path relative to the source) before its entries are copied;
  // what it answers is held until that folder is wholly copied, so a writer that holds the same
  // lock never changes the folder halfway through its copy.
  std::function<std::shared_ptr<void>(const fs::path& relative)> hold_folder;
};

// Copies the tree below `source` into `target`, which is created with its missing parents
// (mode 0777) and may exist already; files of the same name are replaced. An error names the
// entry it concerns: "复制失败 {path}: {system text}"; what was copied before a failure stays.
core::Status copy_dir_all(const fs::path& source, const fs::path& target);
core::Status copy_tree(const fs::path& source, const fs::path& target, const CopyRules& rules);

// As copy_dir_all with the workspace rules (backups never hold backups).
core::Status copy_workspace(const fs::path& source, const fs::path& target);

// Copies the one entry `name` (a file, a link or a whole folder) of one folder into another.
core::Status copy_entry(const fs::path& source_dir, const std::string& name, const fs::path& target_dir);

// Removes a path and everything below it without following links; a missing path is fine.
core::Status remove_tree(const fs::path& path);

// The path as text, each invalid UTF-8 sequence replaced by U+FFFD.
std::string path_text(const fs::path& path);

}  // namespace safety
