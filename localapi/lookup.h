#pragma once
// Catalog lookups of the local API's volume and chapter routes.
#include <expected>
#include <string>
#include <string_view>

#include "core/result.h"
#include "localapi/reply.h"

namespace localapi {

// What a volume or chapter route edits: ids of either are not unique across books.
enum class CatalogItem { volume, chapter };

// The book of a volume or chapter route: the one the query names (`bookId`/`book_id`; the
// route then finds the item in it or answers 404), else the one book whose readable catalog
// holds the item. An id that several books hold is refused (400) rather than guessed.
std::expected<std::string, ApiReply> item_book(const ApiRequest& request, CatalogItem kind, std::string_view id);

// The chapter file's text; empty when it is missing or unreadable.
std::string read_chapter_text(std::string_view book_id, std::string_view volume_id, std::string_view chapter_id);

}  // namespace localapi
