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

}  // namespace

BookGuard lock_book(std::string_view book_id) {
  WorkspaceWriter workspace;
  LockTable& t = table();
  std::recursive_mutex* m;
  {
    std::lock_guard lg(t.guard);
    auto it = t.locks.find(book_id);
    if (it == t.locks.end()) it = t.locks.emplace(std::string(book_id), std::make_unique<std::recursive_mutex>()).first;
    m = it->second.get();
  }
  return BookGuard{std::move(workspace), std::unique_lock(*m)};
}

}  // namespace store
