#pragma once
// Whole books as plain text or Markdown and single chapters as plain text, written into the
// data root's exports folder; EPUB and DOCX are refused.
#include <string>

#include "core/result.h"

namespace exporting {

core::Result<std::string> export_txt(const std::string& book_id);
core::Result<std::string> write_book_markdown(const std::string& book_id);
core::Result<std::string> export_markdown(const std::string& book_id);
core::Result<std::string> export_book(const std::string& book_id);
core::Result<std::string> export_chapter_txt(const std::string& book_id, const std::string& chapter_id);
core::Result<std::string> export_epub(const std::string& book_id);
core::Result<std::string> export_docx(const std::string& book_id);

}  // namespace exporting
