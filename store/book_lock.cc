/*
 * Keeps two process-wide tables of per-book recursive mutexes, one for book writers and one for
 * outline saves, each entry created on first use under its table's guard. Every entry bumps a
 * visit count while holding the book's mutex. Summing both counts under both mutexes lets a caller
 * compare two readings to learn whether any writer came in between.
 */
#include "store/book_lock.h"

#include <map>
#include <memory>
#include <string>

namespace store {

namespace {

struct Lock {
  std::recursive_mutex mutex;
  uint64_t visits = 0;  // under `mutex`
};

// The table of per-book locks lives for the whole process; entries are never removed, so a
// reference handed out stays valid.
struct LockTable {
  std::mutex guard;
  std::map<std::string, std::unique_ptr<Lock>, std::less<>> locks;
};

LockTable& table() {
  static LockTable t;
  return t;
}

LockTable& outline_table() {
  static LockTable t;
  return t;
}

Lock& lock_of(LockTable& t, std::string_view book_id) {
  std::lock_guard lg(t.guard);
  auto it = t.locks.find(book_id);
  // The entry lives behind a unique_ptr, so inserting other books never moves a Lock already
  // handed out.
  if (it == t.locks.end()) it = t.locks.emplace(std::string(book_id), std::make_unique<Lock>()).first;
  return *it->second;
}

std::unique_lock<std::recursive_mutex> enter(Lock& lock) {
  std::unique_lock held(lock.mutex);
  ++lock.visits;
  return held;
}

}  // namespace

BookGuard lock_book(std::string_view book_id) {
  // The workspace gate is taken before the book mutex, and is declared first so it is released
  // last.
  WorkspaceWriter workspace;
  return BookGuard{std::move(workspace), enter(lock_of(table(), book_id))};
}

std::unique_lock<std::recursive_mutex> lock_outline(std::string_view book_id) {
  return enter(lock_of(outline_table(), book_id));
}

uint64_t book_writer_visits(std::string_view book_id) {
  Lock& book = lock_of(table(), book_id);
  Lock& outline = lock_of(outline_table(), book_id);
  // scoped_lock takes the two mutexes without the risk of deadlock from opposite orders, and the
  // counts are read without a visit of their own.
  std::scoped_lock both(book.mutex, outline.mutex);
  return book.visits + outline.visits;
}

}  // namespace store
