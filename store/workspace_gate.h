#pragma once
// The workspace gate: ordinary writers of the data root hold it shared (store::lock_book takes
// it), a backup or restore holds it exclusively, so no writer changes a file while the whole
// workspace is copied or swapped; writers that come meanwhile wait until it is done.
// Holding is per thread and nests: a thread already inside the gate passes straight through.
namespace store {

class WorkspaceWriter {
 public:
  WorkspaceWriter();
  ~WorkspaceWriter() { release(); }
  WorkspaceWriter(WorkspaceWriter&& other) noexcept : active_(other.active_), locked_(other.locked_) {
    other.active_ = other.locked_ = false;
  }
  WorkspaceWriter(const WorkspaceWriter&) = delete;
  WorkspaceWriter& operator=(const WorkspaceWriter&) = delete;
  WorkspaceWriter& operator=(WorkspaceWriter&&) = delete;
  void release();

 private:
  bool active_ = false;  // counts one level of this thread's nesting
  bool locked_ = false;  // the outermost level: holds the gate shared
};

// For whole-workspace operations (backups, restores), which never run inside a writer; the
// automatic backup holds it from a task while the window goes on.
class WorkspaceExclusive {
 public:
  WorkspaceExclusive();
  ~WorkspaceExclusive();
  WorkspaceExclusive(const WorkspaceExclusive&) = delete;
  WorkspaceExclusive& operator=(const WorkspaceExclusive&) = delete;

 private:
  bool locked_ = false;
};

// True while some thread holds the gate exclusively.
bool workspace_exclusively_held();

}  // namespace store
