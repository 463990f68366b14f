#pragma once
// Copying folder trees for backups and restores. Files are copied with their bytes and
// permission bits; links are copied as links and never followed, so a walk can neither loop
// nor reach outside the tree; pipes, sockets and devices are left out. An entry that vanishes
// while the tree is copied (a file replaced by an atomic save, SQLite's journal) is left out
// too: copying a folder that is being written never fails for that.
#include <filesystem>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace safety {

namespace fs = std::filesystem;

// The writers of a folder that a copy takes as it was at one moment, without holding them
// off while its files are read.
struct FolderWriters {
  // A number that stays the same while no writer has been inside (it may wait for one that
  // is inside now to finish).
  std::function<uint64_t()> visits;
  // Holds every writer off while the answer lives.
  std::function<std::shared_ptr<void>()> hold;
};

// One file about to be copied into such a folder's copy (its path relative to the source):
// in which pass over the folder (from 0), and whether its writers are held off meanwhile.
struct SnapshotStep {
  const fs::path& relative;
  int pass;
  bool held;
};

// What a copy leaves out or takes at one moment beyond the plain tree.
struct CopyRules {
  // A workspace copy: the top-level "backups" folder, the running process's lock file and the
  // work folders of a restore are left out, and so are temporary files of atomic writes.
  bool workspace = false;
  // Further top-level names left out.
  std::vector<std::string> skip_top;
  // Asked for each folder (its path relative to the source) before its entries are copied.
  // A folder with writers is copied while they go on, and again (only what changed) until one
  // whole pass saw no writer come in; after a few such passes, once more with the writers held
  // off. So the copy is one saved state of the folder, and writers wait at most for that last
  // pass, which reads only what changed.
  std::function<std::optional<FolderWriters>(const fs::path& relative)> writers_of;
  // Run before each file of such a folder is copied: 0 to go on, or an errno value the copy
  // then fails with. Tests write or fail there; backups pass none.
  std::function<int(const SnapshotStep&)> before_snapshot_copy;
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
