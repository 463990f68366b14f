#pragma once
// Temporary files of atomic writes that no write will ever finish: a process killed between
// writing one and renaming it leaves it behind.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// Our temporary names: kTempPrefix and eight letters or digits, or in the older form the
// target's name between "." and ".tmp-" and eight letters or digits.
bool is_temp_file_name(std::string_view name);

// Removes the folder's regular files with temporary names that were last touched before this
// process started (only one process works on a data root, so nothing still writes them) or
// long enough ago that no write of ours can still be under way. `names` is the folder's listing.
void remove_abandoned_temp_files(const std::filesystem::path& dir, const std::vector<std::string>& names);
void remove_abandoned_temp_files(const std::filesystem::path& dir);

// For folders outside the data root (where exports go), which other programs share: removes
// only regular files with the current temporary name form (kTempPrefix and eight letters or
// digits) that were last touched before this process started.
void remove_temp_files_from_earlier_runs(const std::filesystem::path& dir);

}  // namespace core
