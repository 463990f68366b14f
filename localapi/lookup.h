#pragma once
// Catalog lookups, chapter-file moves and the book.json recount used by the local API's
// volume and chapter routes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "store/records.h"

namespace localapi {

// The first book (in list_books order) whose readable catalog holds the volume.
std::optional<std::string> find_book_for_volume(std::string_view volume_id);
// Every book (in list_books order) whose readable catalog holds the chapter: chapter ids are
// not unique across books.
std::vector<std::string> books_holding_chapter(std::string_view chapter_id);

// The id of the first volume whose list holds the chapter; "default" when none does.
std::string holding_volume_id(const std::vector<store::CatalogVolume>& volumes, std::string_view chapter_id);

// The chapter file's text; empty when it is missing or unreadable.
std::string read_chapter_text(std::string_view book_id, std::string_view volume_id, std::string_view chapter_id);

// Sets wordCount, chapterCount and updatedAt of book.json from the chapter files (a missing
// file counts 0 words). Never fails: an unreadable book.json is left as it is.
void refresh_book_meta(std::string_view book_id, const std::vector<store::CatalogVolume>& volumes);

}  // namespace localapi
