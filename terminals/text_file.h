#pragma once
// Reading a whole file that should be a regular file: opened without blocking, so a named
// pipe or a device at the path fails at once instead of holding the thread.
#include <filesystem>
#include <string>

#include "core/result.h"

namespace terminals {

// The file's bytes; the error is the system's text ("not a regular file" for pipes, devices
// and sockets).
core::Result<std::string> read_regular_file(const std::filesystem::path& path);

// The same, and the bytes must be UTF-8 text ("stream did not contain valid UTF-8").
core::Result<std::string> read_regular_text_file(const std::filesystem::path& path);

}  // namespace terminals
