#pragma once
// Folder listings of the outline workshop, in the order the system gives them.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace planning {

struct ListFailure {
  bool at_entry = false;  // false: the folder could not be opened
  std::string error;      // the system's text
};

// The names of the folder's entries ("." and ".." left out).
std::expected<std::vector<std::string>, ListFailure> list_dir(const std::filesystem::path& dir);

// Status checks that follow links, as the workshop's readers do.
bool path_exists(const std::filesystem::path& path);
bool is_file(const std::filesystem::path& path);

// True when the name's extension is exactly "md" (so ".md" alone has none).
bool has_md_extension(std::string_view name);

}  // namespace planning
