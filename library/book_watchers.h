#pragma once
// Watching the open book's folder: outside changes to the catalog, the chapter files and the
// outline workshop reach the front end as events, and chapter files that appear or vanish are
// brought into the catalog.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/result.h"
#include "library/inotify_watcher.h"
#include "library/vanished_chapters.h"
#include "shell/shell.h"

namespace library {

// The managed state: book id -> that book's watcher, all on one inotify hub made when the first
// book is watched. The lock guards only the members. The hub is declared first so that it
// outlives the watchers on it.
struct BookWatchers {
  std::mutex mutex;
  std::unique_ptr<InotifyHub> hub;
  std::map<std::string, std::unique_ptr<InotifyWatcher>> watchers;
  VanishedChapters vanished;  // locks itself
  ~BookWatchers();
};

std::shared_ptr<BookWatchers> book_watchers_state(shell::Shell& shell);

// Puts the watcher under the book id; an older watcher there is stopped.
void insert_book_watcher(BookWatchers& state, const std::string& book_id, std::unique_ptr<InotifyWatcher> watcher);

core::Status start_watching_book(shell::Shell& shell, std::string book_id);
core::Status stop_watching_book(shell::Shell& shell, std::string book_id);
// Stops every watcher and the hub (at exit: no rescan is left half-way).
void stop_all_book_watchers(shell::Shell& shell);

// The watcher's handler for one batch of reports of the book's folder.
void on_book_fs_event(shell::Shell& shell, const std::string& book_id, const std::filesystem::path& book_dir,
                      const std::vector<FsEvent>& events);

}  // namespace library
