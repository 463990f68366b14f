/*
 * Implements the thread list that ChatState owns and ChatState's locked settings and undo
 * trimming. Each spawned body runs on its own thread and sets a shared done flag when it returns;
 * finished threads are joined lazily on the next spawn, while join_all drains the list and
 * wait_idle polls the flags. The destructor raises the shutdown flag before joining, so running
 * bodies can see it and end. Settings are copied in and out under settings_mutex_, and push_undo
 * records an exchange's undo levels and trims both level lists to the bounds.
 */
#include "assistant/chat_state.h"

namespace assistant {

void OwnedThreads::spawn(std::function<void()> body) {
  // Shared by the thread and its entry, so the list can tell a thread has finished without
  // blocking on join.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mutex_);
  // Finished threads are joined here, so the list stays as long as what runs.
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  entries_.push_back(Entry{std::thread([body = std::move(body), done] {
                             body();
                             done->store(true);
                           }),
                           done});
}

void OwnedThreads::join_all() {
  for (;;) {
    std::list<Entry> taken;
    {
      std::lock_guard lock(mutex_);
      // The whole list is taken out so the joins run without the lock. A thread spawned meanwhile,
      // such as a turn starting a tool run, lands in the emptied list, and the loop repeats until
      // a swap finds nothing.
      taken.swap(entries_);
    }
    if (taken.empty()) return;
    for (auto& e : taken) e.thread.join();
  }
}

bool OwnedThreads::wait_idle(std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    bool running = false;
    {
      std::lock_guard lock(mutex_);
      // A thread counts as running until its body returns; finished entries that are not yet
      // joined do not count.
      for (const auto& e : entries_) running = running || !e.done->load();
    }
    if (!running) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

ChatState::~ChatState() {
  // Set before joining so bodies that check shutting_down() stop early rather than running their
  // full turn.
  shutting_down_.store(true);
  threads_.join_all();
}

TurnLimits ChatState::limits() const {
  std::lock_guard lock(settings_mutex_);
  return limits_;
}

void ChatState::set_limits(const TurnLimits& limits) {
  std::lock_guard lock(settings_mutex_);
  limits_ = limits;
}

ToolExecutor ChatState::tool_executor() const {
  std::lock_guard lock(settings_mutex_);
  return executor_;
}

UndoBounds ChatState::undo_bounds() const {
  std::lock_guard lock(settings_mutex_);
  return undo_bounds_;
}

void ChatState::set_undo_bounds(const UndoBounds& bounds) {
  std::lock_guard lock(settings_mutex_);
  undo_bounds_ = bounds;
}

void ChatState::push_undo(ApiUndo api, std::optional<OutlineUndo> outline) {
  // Copied first, so settings_mutex_ is released before api_messages is taken and is never nested
  // with it.
  const UndoBounds bounds = undo_bounds();
  std::lock_guard api_lock(api_messages_mutex);
  // The length is taken under the list's lock, whatever the caller passed.
  api.length = api_messages.size();
  std::lock_guard snap_lock(api_snapshots_mutex);
  api_snapshots.push_back(std::move(api));
  // Keeps the newest max_levels. For example, 51 levels with a bound of 50 erase the oldest one; a
  // bound of 0 erases them all.
  if (api_snapshots.size() > bounds.max_levels)
    api_snapshots.erase(api_snapshots.begin(), api_snapshots.end() - static_cast<std::ptrdiff_t>(bounds.max_levels));
  std::lock_guard outline_lock(outline_snapshots_mutex);
  if (outline) outline_snapshots.push_back(std::move(*outline));
  // Newest first: the levels that fit stay, the older ones go.
  size_t keep = 0;
  uint64_t bytes = 0;
  // Walks from the newest level and always keeps it when max_levels is at least 1. For example,
  // with a 256 MiB bound and levels keeping 200 MiB and then 100 MiB, the second would make 300
  // MiB, so keep is 1 and every older level goes.
  while (keep < outline_snapshots.size() && keep < bounds.max_levels) {
    const auto& level = outline_snapshots[outline_snapshots.size() - 1 - keep];
    uint64_t more = level.changes ? level.changes->kept_bytes() : 0;
    if (keep > 0 && bytes + more > bounds.max_kept_bytes) break;
    bytes += more;
    ++keep;
  }
  outline_snapshots.erase(outline_snapshots.begin(),
                          outline_snapshots.end() - static_cast<std::ptrdiff_t>(keep));
}

void ChatState::set_tool_executor(ToolExecutor executor) {
  std::lock_guard lock(settings_mutex_);
  executor_ = std::move(executor);
}

}  // namespace assistant
