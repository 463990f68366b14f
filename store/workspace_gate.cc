#include "store/workspace_gate.h"

#include <atomic>
#include <shared_mutex>

namespace store {

namespace {

std::shared_mutex& gate() {
  static std::shared_mutex m;
  return m;
}

std::atomic<bool> exclusive_held{false};

// This thread's holds: only the outermost locks, so a writer that calls another writer, or a
// backup whose steps call writers, never waits on itself.
thread_local int writer_depth = 0;
thread_local bool exclusive_mine = false;

}  // namespace

WorkspaceWriter::WorkspaceWriter() : active_(true) {
  if (writer_depth++ == 0 && !exclusive_mine) {
    gate().lock_shared();
    locked_ = true;
  }
}

void WorkspaceWriter::release() {
  if (!active_) return;
  if (locked_) gate().unlock_shared();
  active_ = locked_ = false;
  --writer_depth;
}

WorkspaceExclusive::WorkspaceExclusive() {
  if (exclusive_mine) return;
  gate().lock();
  exclusive_mine = true;
  exclusive_held = true;
  locked_ = true;
}

WorkspaceExclusive::~WorkspaceExclusive() {
  if (!locked_) return;
  exclusive_held = false;
  exclusive_mine = false;
  gate().unlock();
}

bool workspace_exclusively_held() { return exclusive_held; }

}  // namespace store
