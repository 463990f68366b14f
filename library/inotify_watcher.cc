/*
 * Runs one inotify instance for many watchers. The reading thread (run, run_once) polls the
 * inotify descriptor and an eventfd that wakes it; read_events turns each kernel report into
 * FsEvents for every watcher of that folder and appends them to the watcher's Pending batch.
 * deliver_due moves a batch to queue_ once it has been quiet for kQuiet or waited kMaxBatchWait
 * since its first report, only for started watchers with no handler running; delivery threads pop
 * batches, run the handler without the lock, then clear running_ and wake the reader. Every map
 * and set is shared under mutex_; a watcher is added, given watches, started, and removed before
 * the hub is destroyed.
 */
#include "library/inotify_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <optional>
#include <system_error>

#include "core/files.h"

namespace library {

namespace {

// Links (symbolic or hard) arrive whole and are never written and closed, so their creation
// is the only report they get; plain files are reported once their writer closes them.
bool is_complete_on_creation(const fs::path& path) {
  struct stat st{};
  // lstat looks at the link itself; a path already gone gets no creation report.
  if (::lstat(path.c_str(), &st) != 0) return false;
  // More than one link on a regular file means the name just created is another hard link to an
  // existing file.
  return S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1);
}

// IN_ONLYDIR makes the watch fail on anything but a folder; IN_EXCL_UNLINK stops reports for
// entries once unlinked; the self flags report the folder's own removal or move.
constexpr uint32_t kDirMask = IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF |
                              IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
// How long a watcher's burst of changes may stay quiet before its reports are delivered, and
// how long one batch may keep growing.
constexpr auto kQuiet = std::chrono::milliseconds(40);
// With a report every 30 ms the quiet period never passes, but the batch is still delivered 500 ms
// after its first report.
constexpr auto kMaxBatchWait = std::chrono::milliseconds(500);

// Rescans wait on the disk far more than on the processor: a few run side by side.
constexpr int kDeliverers = 4;

void log_escaped(const char* what) { std::fprintf(stderr, "folder watcher: %s\n", what); }

// The watcher whose handler this thread runs, 0 for none.
thread_local uint64_t tl_delivering = 0;

}  // namespace

// --- hub -------------------------------------------------------------------------------------

core::Result<std::unique_ptr<InotifyHub>> InotifyHub::create() {
  // Non-blocking so read_events can drain the descriptor until read finds nothing left.
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return core::fail(core::errno_text(errno));
  // An eventfd counter: any write makes it readable and wakes the poll in run_once.
  int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    int err = errno;
    ::close(fd);
    return core::fail(core::errno_text(err));
  }
  // The threads keep a raw pointer to the hub; the destructor joins them before the hub's memory
  // goes.
  std::unique_ptr<InotifyHub> hub(new InotifyHub(fd, wake));
  hub->thread_ = std::thread([raw = hub.get()] { raw->run(); });
  for (int i = 0; i < kDeliverers; ++i) hub->deliverers_.emplace_back([raw = hub.get()] { raw->deliver_loop(); });
  return hub;
}

InotifyHub::InotifyHub(int inotify_fd, int wake_fd) : inotify_fd_(inotify_fd), wake_fd_(wake_fd) {}

// Batches still queued when stopping_ is set are not delivered: the delivery threads return as
// soon as they see it.
InotifyHub::~InotifyHub() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake();
  queued_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Both descriptors are closed only after every thread is joined, so no thread reads a closed
  // descriptor.
  for (auto& t : deliverers_) t.join();
  ::close(inotify_fd_);
  ::close(wake_fd_);
}

void InotifyHub::wake() {
  // The write's result is ignored: a counter already set still leaves the eventfd readable.
  uint64_t one = 1;
  (void)::write(wake_fd_, &one, sizeof one);
}

uint64_t InotifyHub::add_watcher(Handler handler) {
  std::lock_guard lock(mutex_);
  // Ids start at 1 and are never reused, which leaves 0 free to mean "none" in tl_delivering.
  uint64_t id = next_id_++;
  // Held by shared_ptr so a handler that removes its own watcher keeps running after its map entry
  // is erased.
  handlers_[id] = std::make_shared<const Handler>(std::move(handler));
  return id;
}

void InotifyHub::start_watcher(uint64_t id) {
  {
    std::lock_guard lock(mutex_);
    // An id already removed is not started.
    if (handlers_.contains(id)) started_.insert(id);
  }
  wake();  // reports gathered before the start may be due now
}

void InotifyHub::drop_watch_locked(int wd, uint64_t id) {
  auto it = watches_.find(wd);
  if (it == watches_.end()) return;
  it->second.watchers.erase(id);
  // The kernel watch stays while any other watcher still uses the folder.
  if (!it->second.watchers.empty()) return;
  ::inotify_rm_watch(inotify_fd_, wd);
  watches_.erase(it);
}

void InotifyHub::remove_watcher(uint64_t id) {
  std::unique_lock lock(mutex_);
  handlers_.erase(id);
  started_.erase(id);
  pending_.erase(id);
  // Collected first because drop_watch_locked erases from watches_, which would break this loop's
  // iteration.
  std::vector<int> mine;
  for (const auto& [wd, w] : watches_) {
    if (w.watchers.contains(id)) mine.push_back(wd);
  }
  for (int wd : mine) drop_watch_locked(wd, id);
  // A batch still waiting for a delivery thread is dropped with the watcher.
  auto queued = std::find_if(queue_.begin(), queue_.end(), [&](const auto& item) { return item.first == id; });
  // queue_ holds at most one batch per watcher, for running_ is set when a batch is queued;
  // clearing it here means the wait below does not block on a batch that will never run.
  if (queued != queue_.end()) {
    queue_.erase(queued);
    running_.erase(id);
  }
  // Dropped from its own handler, the handler is what runs now: nothing to wait for.
  if (tl_delivering == id) return;
  // Releases mutex_ while waiting, until the delivery thread running this watcher's handler clears
  // running_.
  delivered_.wait(lock, [&] { return !running_.contains(id); });
}

core::Status InotifyHub::add_watch(uint64_t id, const fs::path& dir, bool recursive, const std::string* only_name) {
  // The kernel call runs outside the lock; the same folder yields the same wd on this instance, so
  // watchers asking for one folder share its Watch entry.
  int wd = ::inotify_add_watch(inotify_fd_, dir.c_str(), kDirMask);
  if (wd < 0) return core::fail(core::errno_text(errno));
  std::lock_guard lock(mutex_);
  if (!handlers_.contains(id)) {
    // The watcher went away meanwhile; leave no watch behind for it.
    auto it = watches_.find(wd);
    // The kernel watch is removed only when no other watcher already holds this wd.
    if (it == watches_.end()) ::inotify_rm_watch(inotify_fd_, wd);
    return {};
  }
  Watch& w = watches_[wd];
  // The first path given for the folder is kept; later ones for the same wd do not change it.
  if (w.dir.empty()) w.dir = dir;
  WatchSpec& wanted = w.watchers[id];
  // Settings only widen: once all_names is set, the names no longer filter reports.
  wanted.recursive = wanted.recursive || recursive;
  if (only_name) {
    wanted.names.insert(*only_name);
  } else {
    wanted.all_names = true;
  }
  return {};
}

void InotifyHub::add_tree(uint64_t id, const fs::path& dir, std::vector<FsEvent>* found_files) {
  // A folder whose watch fails is skipped together with everything below it.
  if (!add_watch(id, dir, true, nullptr)) return;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // symlink_status keeps a link to a folder from being followed.
    auto type = it->symlink_status(ec).type();
    if (ec) continue;
    if (type == fs::file_type::directory) {
      add_tree(id, it->path(), found_files);
    } else if (found_files) {
      // Files that arrived before the folder's watch did.
      found_files->push_back(FsEvent{FsEvent::Kind::Create, it->path(), false});
    }
  }
}

void InotifyHub::forget_tree(uint64_t id, const fs::path& dir) {
  std::lock_guard lock(mutex_);
  std::vector<int> gone;
  for (const auto& [wd, w] : watches_) {
    // The folder itself gives "." and so is included; one outside `dir` gives a path starting with
    // ".." or an empty one. Example: watch dir /b/x/y under dir /b/x gives "y", which is dropped.
    auto rel = w.dir.lexically_relative(dir);
    if (!rel.empty() && *rel.begin() != ".." && w.watchers.contains(id)) gone.push_back(wd);
  }
  for (int wd : gone) drop_watch_locked(wd, id);
}

void InotifyHub::read_events() {
  // Each record is an inotify_event header followed by `len` bytes of name, which is why `p`
  // advances by both.
  alignas(inotify_event) char buf[64 * 1024];
  std::vector<std::pair<uint64_t, FsEvent>> found;
  while (true) {
    ssize_t n = ::read(inotify_fd_, buf, sizeof buf);
    // The descriptor is non-blocking, so read returns -1 once drained and ends the loop.
    if (n <= 0) break;
    for (char* p = buf; p < buf + n;) {
      auto* ev = reinterpret_cast<inotify_event*>(p);
      p += sizeof(inotify_event) + ev->len;
      // Lost reports could concern any folder, so every watcher, started or not, gets one overflow
      // event with an empty path.
      if (ev->mask & IN_Q_OVERFLOW) {
        std::lock_guard lock(mutex_);
        for (const auto& entry : handlers_) found.emplace_back(entry.first, FsEvent{FsEvent::Kind::Modify, {}, true});
        continue;
      }
      // Copied so the lock can be released: add_tree and forget_tree below take mutex_ themselves,
      // and std::mutex is not recursive.
      Watch watch;
      {
        std::lock_guard lock(mutex_);
        auto it = watches_.find(ev->wd);
        if (it == watches_.end()) continue;
        if (ev->mask & IN_IGNORED) {
          // The kernel has dropped the watch (folder deleted or watch removed), so its entry goes
          // too.
          watches_.erase(it);
          continue;
        }
        watch = it->second;
      }
      for (const auto& [id, wanted] : watch.watchers) {
        if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
          // The watched folder itself was deleted or moved away, reported under its own path.
          found.emplace_back(id, FsEvent{FsEvent::Kind::Remove, watch.dir, false});
          continue;
        }
        // Apart from the self reports above, a report without a name concerns nothing inside the
        // folder.
        if (ev->len == 0) continue;
        std::string name(ev->name);
        if (!wanted.all_names && !wanted.names.contains(name)) continue;
        fs::path path = watch.dir / name;
        bool is_dir = ev->mask & IN_ISDIR;
        // A folder created or moved in under a recursive watch gets watches for its whole tree,
        // and the files already in it are reported as created.
        if (is_dir && wanted.recursive && (ev->mask & (IN_CREATE | IN_MOVED_TO))) {
          std::vector<FsEvent> tree{FsEvent{FsEvent::Kind::Create, path, false}};
          add_tree(id, path, &tree);
          for (auto& e : tree) found.emplace_back(id, std::move(e));
          continue;
        }
        // A folder moved out would stay watched wherever it went, so this watcher's watches for
        // its tree are dropped before its removal is reported.
        if (is_dir && wanted.recursive && (ev->mask & IN_MOVED_FROM)) forget_tree(id, path);
        if (ev->mask & IN_MOVED_TO) {
          found.emplace_back(id, FsEvent{FsEvent::Kind::Create, path, false});
        } else if (ev->mask & IN_CLOSE_WRITE) {
          // A file counts as changed once its writer has closed it, so its whole text is there.
          found.emplace_back(id, FsEvent{FsEvent::Kind::Modify, path, false});
        } else if (ev->mask & (IN_DELETE | IN_MOVED_FROM)) {
          found.emplace_back(id, FsEvent{FsEvent::Kind::Remove, path, false});
        } else if ((ev->mask & IN_CREATE) && (is_dir || is_complete_on_creation(path))) {
          found.emplace_back(id, FsEvent{FsEvent::Kind::Create, path, false});
        }
      }
    }
  }
  if (found.empty()) return;
  auto now = Clock::now();
  std::lock_guard lock(mutex_);
  for (auto& [id, event] : found) {
    // Reports for a watcher removed while they were being read are dropped.
    if (!handlers_.contains(id)) continue;
    Pending& pending = pending_[id];
    // `first` marks the start of a new batch, `last` is moved by every report.
    if (pending.events.empty()) pending.first = now;
    pending.last = now;
    pending.events.push_back(std::move(event));
  }
}

int InotifyHub::next_timeout_millis() {
  std::lock_guard lock(mutex_);
  std::optional<Clock::time_point> due;
  for (const auto& [id, pending] : pending_) {
    // Unstarted watchers and those whose handler runs are skipped; start_watcher and the end of a
    // handler wake the loop so their batches are timed again.
    if (pending.events.empty() || !started_.contains(id) || running_.contains(id)) continue;
    auto at = std::min(pending.last + kQuiet, pending.first + kMaxBatchWait);
    if (!due || at < *due) due = at;
  }
  // -1 makes poll wait until a report or a wake arrives.
  if (!due) return -1;
  // Rounded up so poll does not return just before the batch is due and spin; an overdue batch
  // gives 0.
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
  return static_cast<int>(std::max<int64_t>(wait, 0));
}

void InotifyHub::deliver_due() {
  {
    std::lock_guard lock(mutex_);
    auto now = Clock::now();
    for (auto it = pending_.begin(); it != pending_.end();) {
      const Pending& p = it->second;
      bool ready = now >= std::min(p.last + kQuiet, p.first + kMaxBatchWait);
      if (started_.contains(it->first) && !running_.contains(it->first) && ready) {
        // Marked running when queued, not when picked up, so no second batch of the same watcher
        // is queued and its handler never runs twice at once.
        running_.insert(it->first);
        queue_.emplace_back(it->first, std::move(it->second.events));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }
  queued_.notify_all();
}

void InotifyHub::deliver_loop() {
  std::unique_lock lock(mutex_);
  while (true) {
    queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    auto [id, events] = std::move(queue_.front());
    queue_.pop_front();
    auto it = handlers_.find(id);
    // Copied while locked so the handler outlives a removal that happens while it runs.
    std::shared_ptr<const Handler> handler = it == handlers_.end() ? nullptr : it->second;  // null: stopped meanwhile
    lock.unlock();
    if (handler) {
      // Lets remove_watcher called from inside this handler return at once instead of waiting on
      // itself forever.
      tl_delivering = id;
      try {
        (*handler)(events);
      } catch (const std::exception& e) {
        log_escaped(e.what());
      } catch (...) {
        log_escaped("unknown exception");
      }
      tl_delivering = 0;
    }
    lock.lock();
    // Wakes any remove_watcher waiting for this handler to finish.
    running_.erase(id);
    delivered_.notify_all();
    // Reports that arrived meanwhile may be due now.
    wake();
  }
}

void InotifyHub::run_once() {
  pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  int ready = ::poll(fds, 2, next_timeout_millis());
  // A signal interrupting poll is not an error; any other failure is thrown and logged by run.
  if (ready < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");
  if (ready > 0 && fds[1].revents) {
    uint64_t count = 0;
    (void)::read(wake_fd_, &count, sizeof count);
  }
  if (ready > 0 && fds[0].revents) read_events();
  // Runs on every turn, whether poll ended by timeout, report or wake.
  deliver_due();
}

void InotifyHub::run() {
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    // Nothing escapes the thread: a failure is logged and the loop goes on with the next report.
    try {
      run_once();
    } catch (const std::exception& e) {
      log_escaped(e.what());
      // The pause keeps a failure that repeats from spinning the thread.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } catch (...) {
      log_escaped("unknown exception");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

// --- watcher ---------------------------------------------------------------------------------

core::Result<std::unique_ptr<InotifyWatcher>> InotifyWatcher::create(InotifyHub& hub, Handler handler) {
  // The watcher has no watches and is not started yet; reports gathered before start() are kept,
  // not delivered.
  uint64_t id = hub.add_watcher(std::move(handler));
  return std::unique_ptr<InotifyWatcher>(new InotifyWatcher(hub, id));
}

InotifyWatcher::~InotifyWatcher() { hub_.remove_watcher(id_); }

core::Status InotifyWatcher::watch_recursive(const fs::path& dir) {
  // Only the watch on `dir` itself must succeed; those for the folders below are added as found,
  // and their failures are ignored.
  if (auto st = hub_.add_watch(id_, dir, true, nullptr); !st) return st;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->symlink_status(ec).type() == fs::file_type::directory) (void)hub_.add_watch(id_, it->path(), true, nullptr);
  }
  return {};
}

core::Status InotifyWatcher::watch_file(const fs::path& file) {
  // A bare file name is watched through the current folder.
  fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  std::string name = file.filename().string();
  return hub_.add_watch(id_, dir, false, &name);
}

void InotifyWatcher::start() { hub_.start_watcher(id_); }

}  // namespace library
