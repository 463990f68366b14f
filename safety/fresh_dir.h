#pragma once
// A new folder with a random name beside others, for copies that are renamed into place when
// whole (backups, restore staging).
#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace safety {

// Creates parent/<prefix><random> with mode 0777 (less the umask) and answers its path.
core::Result<std::filesystem::path> make_fresh_dir(const std::filesystem::path& parent, std::string_view prefix);

}  // namespace safety
