#pragma once
// One writer at a time per book: every read-modify-write of a book's catalog.json or
// book.json holds its book's lock. The lock is recursive so a command may call helpers that
// take it again.
#include <cstdint>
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

// One save or load of a book's outline workshop at a time, so a backup holds one saved version
// whole. Apart from the book lock and the workspace gate: a workshop save never waits for the
// book's writers. Where both are taken, the book lock comes first.
std::unique_lock<std::recursive_mutex> lock_outline(std::string_view book_id);

// How many times the book's lock and its outline lock have been taken. Asking waits for a
// writer inside either to finish; the same number asked again later means no writer has been
// inside meanwhile, so whatever was read of the book folder in between is one saved state.
// Asking itself never counts.
uint64_t book_writer_visits(std::string_view book_id);

}  // namespace store
