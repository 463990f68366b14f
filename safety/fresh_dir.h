#pragma once
// A new folder with a random name beside others, for copies that are renamed into place when
// whole (backups, restore staging).
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace safety {

// `prefix` followed by eight random letters and digits.
core::Result<std::string> random_name(std::string_view prefix);

// Creates parent/<prefix><random> with mode 0777 (less the umask) and answers its path.
core::Result<std::filesystem::path> make_fresh_dir(const std::filesystem::path& parent, std::string_view prefix);

}  // namespace safety
