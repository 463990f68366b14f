#pragma once
// Chapter drafts: at most one text per chapter, kept apart from the chapter file in the book's
// drafts folder.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/json_write.h"
#include "core/result.h"

namespace safety {

std::filesystem::path drafts_dir(std::string_view book_id);
// "{drafts_dir}/{chapter id}.md"; the id must have passed the catalog check.
std::filesystem::path draft_file_path(std::string_view book_id, std::string_view chapter_id);

core::Status save_chapter_draft(std::string book_id, std::string chapter_id, std::string content);
// The same, the draft's text being `pieces` one after another.
core::Status save_chapter_draft_pieces(std::string_view book_id, std::string_view chapter_id,
                                       std::span<const std::string_view> pieces);
// The draft as {content, updatedAt, wordCount, path}, or null when the chapter has none.
core::Result<core::ojson> get_chapter_draft(std::string book_id, std::string chapter_id);
core::Status clear_chapter_draft(std::string book_id, std::string chapter_id);

}  // namespace safety
