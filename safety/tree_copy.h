#pragma once
// Copying folder trees for backups and restores. Files are copied with their bytes and
// permission bits; links to folders are copied as links and never followed, so a walk can
// neither loop nor reach outside the tree; a link to a file is copied as the file.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace safety {

namespace fs = std::filesystem;

// Copies the tree below `source` into `target`, which is created with its missing parents
// (mode 0777) and may exist already; files of the same name are replaced. A source entry that
// is neither a folder, a file nor a link to one (a pipe, a device, a dangling link) fails the
// copy. The error is the system's text; what was copied before a failure stays.
core::Status copy_dir_all(const fs::path& source, const fs::path& target);

// As copy_dir_all, leaving out the top-level entry named "backups" (backups never hold backups).
core::Status copy_workspace(const fs::path& source, const fs::path& target);

// Copies the one entry `name` (a file, a link or a whole folder) of one folder into another.
core::Status copy_entry(const fs::path& source_dir, const std::string& name, const fs::path& target_dir);

// Removes a path and everything below it without following links; a missing path is fine.
core::Status remove_tree(const fs::path& path);

// The path as text, each invalid UTF-8 sequence replaced by U+FFFD.
std::string path_text(const fs::path& path);

}  // namespace safety
