#include "store/book_lock.h"

#include <map>
#include <memory>
#include <string>

namespace store {

namespace {

// The table of per-book locks lives for the whole process; entries are never removed, so a
// reference handed out stays valid.
struct LockTable {
  std::mutex guard;
  std::map<std::string, std::unique_ptr<std::recursive_mutex>, std::less<>> locks;
};

LockTable& table() {
  static LockTable t;
  return t;
}

LockTable& outline_table() {
  static LockTable t;
  return t;
}

std::recursive_mutex& lock_of(LockTable& t, std::string_view book_id) {
  std::lock_guard lg(t.guard);
  auto it = t.locks.find(book_id);
  if (it == t.locks.end()) it = t.locks.emplace(std::string(book_id), std::make_unique<std::recursive_mutex>()).first;
  return *it->second;
}

}  // namespace

BookGuard lock_book(std::string_view book_id) {
  WorkspaceWriter workspace;
  return BookGuard{std::move(workspace), std::unique_lock(lock_of(table(), book_id))};
}

std::unique_lock<std::recursive_mutex> lock_outline(std::string_view book_id) {
  return std::unique_lock(lock_of(outline_table(), book_id));
}

}  // namespace store
