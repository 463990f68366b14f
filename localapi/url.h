#pragma once
// Ids taken from a request target, which is used exactly as sent (no percent-decoding).
#include <optional>
#include <string>
#include <string_view>

namespace localapi {

// The target up to the first '?'.
std::string_view target_path(std::string_view target);

// The last non-empty piece of the path when it has at least three: /api/volumes/v1 -> v1.
std::optional<std::string> path_id_segment(std::string_view target);

// The query's first pair `bookId=x` or `book_id=x` (x may be empty); none without one.
std::optional<std::string> query_book_param(std::string_view target);

// The query's first pair `bookId=x` or `book_id=x` (x may be empty), else the third piece of
// the path: /api/volumes?bookId=b1 -> b1, /api/volumes/b3/more -> b3.
std::optional<std::string> query_book_id(std::string_view target);

}  // namespace localapi
