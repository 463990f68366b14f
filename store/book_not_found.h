#pragma once
// The refusal of a book id that names no book (no book.json): "Book meta not found: {}".
#include <string>
#include <string_view>

namespace store {

std::string book_not_found(std::string_view book_id);

}  // namespace store
