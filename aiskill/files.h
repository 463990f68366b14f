#pragma once
// The AI-skill feature's file commands: reading, writing, listing, finding and removing skill
// files, and its debug log. Each answers its result or one error text.
#include <string>
#include <vector>

#include "core/json_write.h"
#include "core/result.h"

namespace aiskill {

bool aiskill_dir_exists(const std::string& path);
bool aiskill_file_exists(const std::string& path);
core::Result<std::string> aiskill_read_file(const std::string& path);
core::Status aiskill_write_file(const std::string& path, const std::string& content);
// Removes a folder or file only when it lies inside the user skills folder (links resolved).
core::Status aiskill_remove_user_skill_dir(const std::string& path);
// [{"name","is_dir"}], first level, names beginning with "." left out.
core::Result<core::ojson> aiskill_list_dir(const std::string& path);
// Every "*.md" file below the folder, depth first, links to folders not followed; an empty
// list when it is no folder.
core::Result<std::vector<std::string>> aiskill_find_md_files(const std::string& dir);
// [{"name","path","skill_md_path","has_skill_md"}] for every sub-folder (links followed).
core::Result<core::ojson> aiskill_discover_skill_dirs(const std::string& base_path);
std::string aiskill_resolve_path(const std::string& path);
core::Result<std::string> aiskill_relative_path(const std::string& path, const std::string& cwd);

// Appends the line to a log file in the per-user log folder; answers the file's path.
core::Result<std::string> aiskill_append_temp_log(const std::string& file_name, const std::string& line);
// The log file's name for a caller's name: ASCII letters, digits, "-", "." and "_" kept,
// every other character one "_"; "aiskill-debug.log" for an empty name.
std::string temp_log_file_name(const std::string& file_name);

// The walk behind aiskill_find_md_files; the error is the system's text.
core::Status find_md_files(const std::string& folder, std::vector<std::string>& found);

}  // namespace aiskill
