#pragma once
// Names of the outline workshop's files.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace planning {

// True when the name's extension is exactly "md" (so ".md" alone has none).
bool has_md_extension(std::string_view name);

}  // namespace planning
