#pragma once
// One command for every export the front end offers: a whole book, a volume or a chapter, as
// Markdown, plain text or PDF, to a path the user chose.
#include <optional>
#include <string>

#include "core/result.h"
#include "export/cjk_font.h"

namespace exporting {

core::Result<std::string> unified_export(const std::string& book_id, const std::string& mode,
                                         const std::optional<std::string>& target_id, const std::string& format,
                                         const std::string& save_path,
                                         const FontCandidates& fonts = default_font_candidates());

}  // namespace exporting
