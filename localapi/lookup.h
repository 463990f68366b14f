#pragma once
// Catalog lookups, chapter-file moves and the book.json recount used by the local API's
// volume and chapter routes.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "localapi/reply.h"
#include "store/records.h"

namespace localapi {

// What a volume or chapter route edits: ids of either are not unique across books.
enum class CatalogItem { volume, chapter };

// The book of a volume or chapter route: the one the query names (`bookId`/`book_id`; the
// route then finds the item in it or answers 404), else the one book whose readable catalog
// holds the item. An id that several books hold is refused (400) rather than guessed.
std::expected<std::string, ApiReply> item_book(const ApiRequest& request, CatalogItem kind, std::string_view id);

// The id of the first volume whose list holds the chapter; "default" when none does.
std::string holding_volume_id(const std::vector<store::CatalogVolume>& volumes, std::string_view chapter_id);

// The chapter file's text; empty when it is missing or unreadable.
std::string read_chapter_text(std::string_view book_id, std::string_view volume_id, std::string_view chapter_id);

// Sets wordCount, chapterCount and updatedAt of book.json from the chapter files (a missing
// file counts 0 words). Never fails: an unreadable book.json is left as it is.
void refresh_book_meta(std::string_view book_id, const std::vector<store::CatalogVolume>& volumes);

}  // namespace localapi
