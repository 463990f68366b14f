#pragma once
// One writer at a time per book: every read-modify-write of a book's catalog.json or
// book.json holds its book's lock. The lock is recursive so a command may call helpers that
// take it again.
#include <mutex>
#include <string_view>

namespace store {

using BookGuard = std::unique_lock<std::recursive_mutex>;

BookGuard lock_book(std::string_view book_id);

}  // namespace store
