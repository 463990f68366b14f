#pragma once
// Where an export is written: the path the user chose, checked before any work is done, and
// the file names the exports folder gets from titles.
#include <string>
#include <string_view>

#include "core/result.h"

namespace exporting {

// The path with `extension` (given in lower case) ensured, once its folder is known to take a
// new file of that name. Errors name the cause: no path, no file name, a name too long, a
// folder in the file's place, a folder that is missing, not a folder, or closed to writing.
core::Result<std::string> export_target(std::string_view save_path, std::string_view extension);

// A file name made from a title: the characters a file name cannot carry removed, and cut at
// a character boundary so that, with `extension`, it fits the longest name allowed.
std::string export_file_name(std::string_view title, std::string_view extension);

}  // namespace exporting
