#pragma once
// Bringing a book's catalog.json in line with the chapter files in its volume folders: Markdown
// files without an entry are adopted, entries whose file is gone are dropped.
#include <string>
#include <string_view>

#include "core/result.h"
#include "shell/shell.h"

namespace library {

// Emits book-dir-changed when the catalog changed. A catalog that exists but cannot be read or
// parsed is left alone: rebuilding it from the folders would lose every chapter's fields.
core::Status sync_catalog_with_files(shell::Shell& shell, std::string_view book_id);

// The title of an adopted chapter: its first line without leading "#" marks, else the id.
std::string adopted_chapter_title(std::string_view text, std::string_view chapter_id);

}  // namespace library
