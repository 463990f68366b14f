#pragma once
// Opening files, folders and web addresses with the desktop's programs: the opener for open,
// the file manager's D-Bus ShowItems for reveal.
#include <string>

#include "core/result.h"

namespace library {

core::Status open_path(std::string path);
core::Status reveal_path(std::string path);
core::Status open_external_url(std::string url);

// Starts the opener on the path (or shows it selected in the file manager when `reveal`);
// the error is "无法打开路径 {}: {}".
core::Status open_with_system(const std::string& path, bool reveal);

}  // namespace library
