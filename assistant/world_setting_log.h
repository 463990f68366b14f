#pragma once
// The front end's own world-setting debug log: one time-stamped line per call, appended to a
// file chosen once per run.
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.h"

namespace assistant {

// Appends "[YYYY-mm-dd HH:MM:SS.mmm] msg\n"; write failures are silent. Fails only when no log
// file could be opened at all ("Failed to create world_setting log file"); a later call tries again.
core::Status world_setting_log(std::string_view msg);

// Points the log at another primary folder (or none) before its first line; for tests.
void configure_world_setting_log(std::optional<std::filesystem::path> primary_dir);

// The file in use, once a line opened it.
std::optional<std::filesystem::path> world_setting_log_file();

}  // namespace assistant
