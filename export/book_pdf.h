#pragma once
// A selection of a book typeset as an A4 PDF in a Chinese font.
#include <string>
#include <vector>

#include "core/result.h"
#include "export/cjk_font.h"
#include "export/export_volume.h"

namespace exporting {

// Writes the PDF at `save_path` (".pdf" added when missing) and answers its path.
core::Result<std::string> render_book_pdf(const std::string& book_id, const std::vector<ExportVolume>& volumes,
                                          const std::string& title, const std::string& save_path,
                                          const FontCandidates& fonts = default_font_candidates());

// A chapter's plain text cut into paragraphs at blank lines, each on one line.
std::vector<std::string> split_book_paragraphs(const std::string& plain_text);

}  // namespace exporting
