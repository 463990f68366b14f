#pragma once
// The path helpers of the front end: pure text operations on paths, and the base folders.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_write.h"
#include "core/result.h"

namespace shell::gtk {

core::Result<std::string> path_basename(std::string_view path, std::string_view ext);
core::Result<std::string> path_dirname(std::string_view path);
core::Result<std::string> path_extname(std::string_view path);
std::string path_normalize(std::string_view path);
std::string path_join(const std::vector<std::string>& parts);
// Absolute, from the current folder, then normalised.
std::string path_resolve(const std::vector<std::string>& parts);

// A named base folder ("home", "document", "temp", "appData", ...); the identifier names the
// application folders.
core::Result<std::filesystem::path> base_directory(std::string_view name, std::string_view identifier);

// Runs one path command on its JSON arguments; false when the command is unknown.
bool run_path_command(std::string_view command, const core::json& args, std::string_view identifier,
                      core::Result<std::string>& answer);

}  // namespace shell::gtk
