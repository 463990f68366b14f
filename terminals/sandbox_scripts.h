#pragma once
// The bash start-up scripts of the two agent terminals, and writing them safely.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace terminals {

inline constexpr char kAgentScriptName[] = ".kestrune-sandbox.sh";
inline constexpr char kWriterScriptName[] = ".plotwick-sandbox.sh";

// The text with \, ", $ and ` escaped, so that inside bash double quotes it stays a plain
// value and can never run anything.
std::string escape_for_double_quotes(std::string_view text);

// The coding-agent terminal's script (64 lines): keeps the shell in the work folder and runs
// the agent through bun.
std::string agent_sandbox_script(std::string_view work_dir, std::string_view bun, std::string_view entry);

// The writer terminal's script (71 lines): keeps the shell in the book folder and runs the
// agent through bun when both paths are usable.
std::string writer_sandbox_script(std::string_view book_dir, std::string_view bun, std::string_view entry);

// Writes the script whole with mode 0755 through a new file beside it that replaces the path
// by rename: a link at the path is replaced, its target never written. The error is the
// system's text.
core::Status write_script(const std::filesystem::path& path, std::string_view text);

}  // namespace terminals
