#pragma once
// The commands that act on whole books.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_write.h"
#include "core/result.h"
#include "library/requests.h"
#include "store/records.h"

namespace library {

// Every book folder with a readable book.json, newest updatedAt first (stable).
core::Result<std::vector<store::BookMeta>> list_books();
core::Result<core::ojson> build_book_list(const std::vector<store::BookMeta>& books);
std::vector<store::BookMeta> filter_books(const std::vector<store::BookMeta>& books, const std::string& lowered_query);

// Unicode lower-case mapping, character by character.
std::string to_lower(std::string_view text);

core::Result<core::ojson> get_books();
core::Result<core::ojson> sort_books(std::string sort_by, std::optional<std::string> order);
core::Result<core::ojson> search_books(std::string query);
core::Result<core::ojson> create_book(CreateBookRequest book);
core::Status update_book(std::string id, UpdateBookRequest data);
core::Status delete_book(std::string id);
core::Result<std::string> upload_cover(std::string book_id, std::vector<uint8_t> bytes);
core::Status open_book_folder(std::string book_id);
core::Result<core::ojson> get_recent_writing_entry();

}  // namespace library
