#pragma once
// Links a restore leaves out. A backup is outside input: a link in it that leads out of the
// restored book would show an outside file as a chapter, and the author's next save would write
// into it. So a link below books/<id> must lead inside that book, and any other link inside
// the data root; the rest are left out and named. Links in the live workspace are the author's
// and are never judged here.
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace safety {

namespace fs = std::filesystem;

// Whether the link at `relative` (a path below `staging`, laid out as the data root will be)
// leads inside its bounds, following further links within the staged tree. An absolute target
// counts by its place below `live_root`.
bool link_stays_inside(const fs::path& staging, const fs::path& relative, const fs::path& live_root);

// Removes from the staged tree every link that leads out of its bounds, never following a link,
// and answers their paths relative to `staging` (as they would stand in the data root), sorted.
core::Result<std::vector<std::string>> drop_outside_links(const fs::path& staging, const fs::path& live_root);

}  // namespace safety
