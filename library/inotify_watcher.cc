#include "library/inotify_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "core/files.h"

namespace library {

namespace {

// Links (symbolic or hard) arrive whole and are never written and closed, so their creation
// is the only report they get; plain files are reported once their writer closes them.
bool is_complete_on_creation(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1);
}

constexpr uint32_t kDirMask = IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF |
                              IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
// How long a burst of changes may stay quiet before its reports are delivered, and how long
// one batch may keep growing.
constexpr int kQuietMillis = 40;
constexpr auto kMaxBatchWait = std::chrono::milliseconds(500);

}  // namespace

core::Result<std::unique_ptr<InotifyWatcher>> InotifyWatcher::create(Handler handler) {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return core::fail(core::errno_text(errno));
  int stop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stop < 0) {
    int err = errno;
    ::close(fd);
    return core::fail(core::errno_text(err));
  }
  return std::unique_ptr<InotifyWatcher>(new InotifyWatcher(fd, stop, std::move(handler)));
}

InotifyWatcher::InotifyWatcher(int inotify_fd, int stop_fd, Handler handler)
    : inotify_fd_(inotify_fd), stop_fd_(stop_fd), handler_(std::move(handler)) {}

InotifyWatcher::~InotifyWatcher() {
  uint64_t one = 1;
  (void)::write(stop_fd_, &one, sizeof one);
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();  // dropped from its own handler: the loop ends on the stop signal
    } else {
      thread_.join();
    }
  }
  ::close(inotify_fd_);
  ::close(stop_fd_);
}

core::Status InotifyWatcher::add_watch(const fs::path& dir, bool recursive, const std::string* only_name) {
  int wd = ::inotify_add_watch(inotify_fd_, dir.c_str(), kDirMask);
  if (wd < 0) return core::fail(core::errno_text(errno));
  std::lock_guard lock(mutex_);
  Watch& w = watches_[wd];
  w.dir = dir;
  w.recursive = w.recursive || recursive;
  if (only_name) {
    w.names.insert(*only_name);
  } else {
    w.all_names = true;
  }
  return {};
}

void InotifyWatcher::add_tree(const fs::path& dir, std::vector<FsEvent>* found_files) {
  if (!add_watch(dir, true, nullptr)) return;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    auto type = it->symlink_status(ec).type();
    if (ec) continue;
    if (type == fs::file_type::directory) {
      add_tree(it->path(), found_files);
    } else if (found_files) {
      // Files that arrived before the folder's watch did.
      found_files->push_back(FsEvent{FsEvent::Kind::Create, it->path(), false});
    }
  }
}

void InotifyWatcher::forget_tree(const fs::path& dir) {
  std::vector<int> gone;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [wd, w] : watches_) {
      auto rel = w.dir.lexically_relative(dir);
      if (!rel.empty() && *rel.begin() != "..") gone.push_back(wd);
    }
  }
  for (int wd : gone) ::inotify_rm_watch(inotify_fd_, wd);
}

core::Status InotifyWatcher::watch_recursive(const fs::path& dir) {
  if (auto st = add_watch(dir, true, nullptr); !st) return st;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->symlink_status(ec).type() == fs::file_type::directory) (void)add_watch(it->path(), true, nullptr);
  }
  return {};
}

core::Status InotifyWatcher::watch_file(const fs::path& file) {
  fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  std::string name = file.filename().string();
  return add_watch(dir, false, &name);
}

void InotifyWatcher::start() { thread_ = std::thread([this] { run(); }); }

void InotifyWatcher::read_events(std::vector<FsEvent>& batch) {
  alignas(inotify_event) char buf[64 * 1024];
  while (true) {
    ssize_t n = ::read(inotify_fd_, buf, sizeof buf);
    if (n <= 0) return;
    for (char* p = buf; p < buf + n;) {
      auto* ev = reinterpret_cast<inotify_event*>(p);
      p += sizeof(inotify_event) + ev->len;
      if (ev->mask & IN_Q_OVERFLOW) {
        batch.push_back(FsEvent{FsEvent::Kind::Modify, {}, true});
        continue;
      }
      Watch watch;
      {
        std::lock_guard lock(mutex_);
        auto it = watches_.find(ev->wd);
        if (it == watches_.end()) continue;
        if (ev->mask & IN_IGNORED) {
          watches_.erase(it);
          continue;
        }
        watch = it->second;
      }
      if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        batch.push_back(FsEvent{FsEvent::Kind::Remove, watch.dir, false});
        continue;
      }
      if (ev->len == 0) continue;
      std::string name(ev->name);
      if (!watch.all_names && !watch.names.contains(name)) continue;
      fs::path path = watch.dir / name;
      bool is_dir = ev->mask & IN_ISDIR;
      if (is_dir && watch.recursive && (ev->mask & (IN_CREATE | IN_MOVED_TO))) {
        batch.push_back(FsEvent{FsEvent::Kind::Create, path, false});
        add_tree(path, &batch);
        continue;
      }
      if (is_dir && watch.recursive && (ev->mask & IN_MOVED_FROM)) forget_tree(path);
      if (ev->mask & (IN_MOVED_TO)) {
        batch.push_back(FsEvent{FsEvent::Kind::Create, path, false});
      } else if (ev->mask & IN_CLOSE_WRITE) {
        // A file counts as changed once its writer has closed it, so its whole text is there.
        batch.push_back(FsEvent{FsEvent::Kind::Modify, path, false});
      } else if (ev->mask & (IN_DELETE | IN_MOVED_FROM)) {
        batch.push_back(FsEvent{FsEvent::Kind::Remove, path, false});
      } else if ((ev->mask & IN_CREATE) && (is_dir || is_complete_on_creation(path))) {
        batch.push_back(FsEvent{FsEvent::Kind::Create, path, false});
      }
    }
  }
}

void InotifyWatcher::run() {
  while (true) {
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    std::vector<FsEvent> batch;
    read_events(batch);
    auto started = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - started < kMaxBatchWait) {
      pollfd more[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      int ready = ::poll(more, 2, kQuietMillis);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      if (more[1].revents) return;
      read_events(batch);
    }
    if (!batch.empty()) handler_(batch);
  }
}

}  // namespace library
