#pragma once
// A research module's Markdown-like text typeset as an A4 report in a Chinese font.
#include <cstdint>
#include <string>

#include "core/result.h"
#include "export/cjk_font.h"
#include "export/pdf_document.h"

namespace exporting {

// Writes the PDF at `save_path` (".pdf" added when missing) and answers its path.
// `updated_at_ms` counts milliseconds since 1970-01-01 UTC and is shown as a local date.
core::Result<std::string> export_lab_research_pdf(const std::string& title, const std::string& module,
                                                  const std::string& content, int64_t updated_at_ms,
                                                  uint64_t word_count, const std::string& save_path,
                                                  const FontCandidates& fonts = default_font_candidates());

// The header of each page: empty on page 1, then the title and the page number.
pdf::Element research_page_header(const std::string& title, int page);

// "%Y年%m月%d日" in local time; today when the instant cannot be shown.
std::string research_date_text(int64_t updated_at_ms);

}  // namespace exporting
