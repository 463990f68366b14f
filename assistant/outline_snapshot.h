#pragma once
// What the assistant records of a book's outline folder before each message, so that the
// exchange can be undone: every regular file below the folder, by relative path, with its
// text (or no text when it is not UTF-8 text or too large), and every link with the path it
// names, so that undo puts a link back as a link. A linked file's text is recorded only when
// its target lies inside the book. Walks skip names starting with "." and names that are not
// UTF-8, never follow links to folders, and are bounded in files and bytes; a walk that hit a
// bound is marked incomplete, and undo then deletes nothing.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace assistant {

namespace fs = std::filesystem;

struct OutlineSnapshot {
  std::map<std::string, std::optional<std::string>> files;
  // Links (to files, folders or nothing) by relative path: the path each one names.
  std::map<std::string, std::string> links;
  bool complete = true;
};

struct WalkLimits {
  size_t max_files = 20000;
  size_t max_total_bytes = size_t{256} << 20;  // text kept in one snapshot
  size_t max_file_bytes = size_t{16} << 20;    // a larger file is recorded without text
};

// `folder` is walked; paths are relative to `root`, the outline folder inside its book folder.
void snapshot_outline_files(const fs::path& folder, const fs::path& root, OutlineSnapshot& out,
                            const WalkLimits& limits = {});

// Relative path and full path of every file the same walk takes; false when a bound was hit.
bool list_files_relative(const fs::path& folder, const fs::path& root,
                         std::vector<std::pair<std::string, fs::path>>& out, const WalkLimits& limits = {});

// The snapshot of a book's outline folder (empty when the folder does not exist).
OutlineSnapshot snapshot_book_outline(std::string_view book_id);

// Puts the book's outline folder back as recorded; the error is the first failure's text.
core::Status restore_outline_snapshot(std::string_view book_id, const OutlineSnapshot& snapshot);

}  // namespace assistant
