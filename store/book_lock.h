#pragma once
// One writer at a time per book: every read-modify-write of a book's catalog.json or
// book.json holds its book's lock. The lock is recursive so a command may call helpers that
// take it again.
#include <mutex>
#include <string_view>

#include "store/workspace_gate.h"

namespace store {

// Also holds the workspace gate shared, taken first, so a backup or restore never sees a
// book half-written.
struct BookGuard {
  WorkspaceWriter workspace;
  std::unique_lock<std::recursive_mutex> book;
  void unlock() {
    book.unlock();
    workspace.release();
  }
};

BookGuard lock_book(std::string_view book_id);

// One save or load of a book's outline workshop at a time, and none while a backup copies that
// workshop, so a backup holds one saved version whole. Apart from the book lock and the
// workspace gate: a workshop save waits only for the copy of its own outline folder.
std::unique_lock<std::recursive_mutex> lock_outline(std::string_view book_id);

}  // namespace store
