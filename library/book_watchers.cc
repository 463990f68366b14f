/*
 * Keeps one watcher per watched book, all on one shared inotify hub, and turns each batch of file
 * reports into front-end events or a catalog sync. start_watching_book makes the hub on first use
 * and watches the volumes folder, plus the catalog file and outline folder when present. It then
 * starts the watcher, stores it under the book id and syncs the catalog once. Stopping takes a
 * watcher out of the map under the lock and destroys it after the lock is released;
 * stop_all_book_watchers does this for every watcher and then the hub.
 */
#include "library/book_watchers.h"

#include <fmt/format.h>

#include "core/files.h"
#include "library/catalog_sync.h"
#include "store/paths.h"

namespace library {

namespace {

// What one batch asks for. These are only flags, so many reports of one kind still give a single
// event or a single sync.
struct Actions {
  bool outline_changed = false;
  bool catalog_changed = false;
  bool rescan = false;
};

// Classifies one report by its path relative to the book folder, so folders named "outline"
// above the book never count.
void classify(const fs::path& book_dir, const FsEvent& event, Actions& actions) {
  // After an overflow some reports are lost, so both a catalog event and a full rescan are asked
  // for.
  if (event.overflow) {
    actions.rescan = true;
    actions.catalog_changed = true;
    return;
  }
  fs::path rel = event.path.lexically_relative(book_dir);
  // Example: with book_dir /data/books/b1, the report /data/books/b1/outline/plan.md gives rel
  // outline/plan.md, whose first part is outline. The report /data/outline/x.md gives
  // ../../outline/x.md, which does not count.
  bool outline = !rel.empty() && *rel.begin() == "outline";
  std::string ext = event.path.extension().string();
  if (outline && (ext == ".md" || ext == ".json")) {
    actions.outline_changed = true;
  } else if (event.path.filename() == "catalog.json") {
    actions.catalog_changed = true;
  } else if (ext == ".md") {
    actions.rescan = true;
  }
}

}  // namespace

// The watchers are destroyed before the hub they run on.
BookWatchers::~BookWatchers() {
  watchers.clear();
  hub.reset();
}

std::shared_ptr<BookWatchers> book_watchers_state(shell::Shell& shell) { return shell.states().state<BookWatchers>(); }

void insert_book_watcher(BookWatchers& state, const std::string& book_id, std::unique_ptr<InotifyWatcher> watcher) {
  // older receives any watcher already stored for this id. It is destroyed when the function
  // returns, after the lock is released.
  std::unique_ptr<InotifyWatcher> older;
  {
    std::lock_guard lock(state.mutex);
    auto& slot = state.watchers[book_id];
    older = std::move(slot);
    slot = std::move(watcher);
  }
  // Stopped outside the lock: stopping waits for the watcher's thread.
}

void on_book_fs_event(shell::Shell& shell, const std::string& book_id, const fs::path& book_dir,
                      const std::vector<FsEvent>& events) {
  Actions actions;
  for (const auto& event : events) classify(book_dir, event, actions);
  // Events are sent before the rescan, and the sync's result is ignored.
  if (actions.outline_changed) shell::emit_text_event(shell, "outline-workshop-changed", book_id);
  if (actions.catalog_changed) shell::emit_text_event(shell, "book-dir-changed", book_id);
  if (actions.rescan) (void)sync_catalog_with_files(shell, book_id);
}

core::Status start_watching_book(shell::Shell& shell, std::string book_id) {
  auto state = book_watchers_state(shell);
  {
    std::lock_guard lock(state->mutex);
    // An id already watched answers success without a second watcher. The check and the insertion
    // are separate lock scopes; if two starts race, insert_book_watcher keeps the later watcher
    // and stops the earlier one.
    if (state->watchers.contains(book_id)) return {};
  }
  fs::path book_dir = store::book_dir(book_id);
  fs::path volumes = book_dir / "volumes";
  if (!core::is_plain_component(book_id) || !core::path_status_readable(volumes))
    return core::fail(fmt::format("volumes directory not found: {}", volumes.string()));

  InotifyHub* hub = nullptr;
  {
    std::lock_guard lock(state->mutex);
    // The hub is made under the lock, so concurrent first starts make only one.
    if (!state->hub) {
      auto made = InotifyHub::create();
      if (!made) return core::fail(fmt::format("Failed to watch volumes dir: {}", made.error()));
      state->hub = std::move(*made);
    }
    hub = state->hub.get();
  }
  // The handler copies book_id and book_dir but holds shell by reference.
  auto watcher = InotifyWatcher::create(*hub, [&shell, book_id, book_dir](const std::vector<FsEvent>& events) {
    on_book_fs_event(shell, book_id, book_dir, events);
  });
  // Every failure from here on returns before insertion, and the unfinished watcher is destroyed
  // with its Result.
  if (!watcher) return core::fail(fmt::format("Failed to watch volumes dir: {}", watcher.error()));
  if (auto st = (*watcher)->watch_recursive(volumes); !st)
    return core::fail(fmt::format("Failed to watch volumes dir: {}", st.error()));
  fs::path catalog = store::catalog_path(book_id);
  // The catalog and the outline folder are watched only if they exist at this moment.
  if (core::path_status_readable(catalog)) {
    if (auto st = (*watcher)->watch_file(catalog); !st)
      return core::fail(fmt::format("Failed to watch catalog.json: {}", st.error()));
  }
  fs::path outline = book_dir / "outline";
  if (core::path_status_readable(outline)) {
    if (auto st = (*watcher)->watch_recursive(outline); !st)
      return core::fail(fmt::format("Failed to watch outline dir: {}", st.error()));
  }
  (*watcher)->start();
  // The watcher is stored only after start(); the catalog sync that follows runs once whether or
  // not any report arrives.
  insert_book_watcher(*state, book_id, std::move(*watcher));
  (void)sync_catalog_with_files(shell, book_id);
  return {};
}

core::Status stop_watching_book(shell::Shell& shell, std::string book_id) {
  auto state = book_watchers_state(shell);
  std::unique_ptr<InotifyWatcher> stopped;
  {
    std::lock_guard lock(state->mutex);
    auto it = state->watchers.find(book_id);
    // An id that is not watched answers success.
    if (it == state->watchers.end()) return {};
    stopped = std::move(it->second);
    state->watchers.erase(it);
  }
  // stopped is destroyed here, after the lock has been released.
  return {};
}

void stop_all_book_watchers(shell::Shell& shell) {
  auto state = shell.states().try_state<BookWatchers>();
  // No state was ever made, so nothing is being watched.
  if (!state) return;
  std::map<std::string, std::unique_ptr<InotifyWatcher>> stopped;
  std::unique_ptr<InotifyHub> hub;
  {
    std::lock_guard lock(state->mutex);
    // Everything is moved out under the lock and destroyed after it, watchers before the hub; a
    // start during this sees an empty map and no hub.
    stopped.swap(state->watchers);
    hub = std::move(state->hub);
  }
  stopped.clear();  // each waits for its running handler
  hub.reset();
}

}  // namespace library
