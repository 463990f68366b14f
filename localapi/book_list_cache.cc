#include "localapi/book_list_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/files.h"
#include "store/book_files.h"
#include "store/paths.h"

namespace localapi {

namespace {

constexpr time_t kSettleSeconds = 1;

constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY |
                                   IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

// A folder on the way to the books folder: anything that could make the path lead elsewhere
// or nowhere. Added to a watch the same folder may already have as a book (a linked book).
constexpr uint32_t kAncestorEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD;

}  // namespace

BookListCache::BookListCache() = default;

BookListCache::~BookListCache() {
  for (int fd : {inotify_fd_, poll_fd_, mounts_fd_})
    if (fd >= 0) ::close(fd);
}

void BookListCache::forget_all() {
  // Closing drops every watch at once; the next request starts a fresh descriptor.
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
  inotify_fd_ = -1;
  books_wd_ = -1;
  ancestor_watches_.clear();
  ancestors_watched_ = false;
  rewatch_ = false;
  book_watches_.clear();
  to_check_.clear();
  always_check_.clear();
  entries_.clear();
  sorted_.clear();
  body_.reset();
  rescan_ = true;
}

// A fresh inotify descriptor with the folders on the way to `root` (watched before the root
// is looked up, so that no later change goes unseen); the books folder and the book folders
// are watched by the rescan that follows.
void BookListCache::start_watching(const std::string& root) {
  rescan_ = true;
  root_check_due_ = true;
  if (inotify_unavailable_) return;
  inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd_ < 0) {
    inotify_unavailable_ = true;
    return;
  }
  if (poll_fd_ < 0 && !poll_unavailable_) {
    int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    int mounts = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    // The mount table raises a priority event when anything is mounted or unmounted.
    epoll_event changed{};
    changed.events = EPOLLPRI;
    changed.data.fd = mounts;
    if (epoll >= 0 && mounts >= 0 && ::epoll_ctl(epoll, EPOLL_CTL_ADD, mounts, &changed) == 0) {
      poll_fd_ = epoll;
      mounts_fd_ = mounts;
    } else {
      for (int fd : {epoll, mounts})
        if (fd >= 0) ::close(fd);
      poll_unavailable_ = true;
    }
  }
  epoll_event events{};
  events.events = EPOLLIN;
  events.data.fd = inotify_fd_;
  bool watched = poll_fd_ >= 0 && ::epoll_ctl(poll_fd_, EPOLL_CTL_ADD, inotify_fd_, &events) == 0;
  // "/", then each folder down to the data root (the books folder's parent).
  watched = watched && root.size() > 1 && root[0] == '/';
  for (size_t end = 0; watched;) {
    int wd = ::inotify_add_watch(inotify_fd_, end == 0 ? "/" : root.substr(0, end).c_str(), kAncestorEvents);
    watched = wd >= 0;
    if (watched) ancestor_watches_.insert(wd);
    size_t next = root.find('/', end + 1);
    if (next == std::string::npos) break;  // the books folder itself is the rescan's
    end = next;
  }
  ancestors_watched_ = watched;
}

// Without the poll descriptor, every request reads the events and looks the root up.
void BookListCache::poll_changes() {
  if (poll_fd_ < 0 || inotify_fd_ < 0 || !ancestors_watched_) {
    root_check_due_ = true;
    return drain_events();
  }
  epoll_event ready[2];
  int n = ::epoll_wait(poll_fd_, ready, 2, 0);
  if (n < 0) {
    root_check_due_ = true;
    return drain_events();
  }
  for (int i = 0; i < n; ++i) {
    if (ready[i].data.fd == inotify_fd_) drain_events();
    else root_check_due_ = true;  // the mount table changed
  }
}

void BookListCache::drain_events() {
  if (inotify_fd_ < 0) {
    rescan_ = true;
    return;
  }
  alignas(inotify_event) char buffer[16384];
  while (true) {
    ssize_t n = ::read(inotify_fd_, buffer, sizeof buffer);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) rescan_ = true;
      return;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        rescan_ = true;
        root_check_due_ = true;
        continue;
      }
      // One folder can be both on the way and a (linked) book: both kinds of watch hear it.
      if (ancestor_watches_.contains(event->wd)) {
        root_check_due_ = true;
        if (event->mask & IN_IGNORED) rewatch_ = true;
      }
      if (event->wd == books_wd_) {
        rescan_ = true;  // a book folder came, went or was renamed
      } else if (auto it = book_watches_.find(event->wd); it != book_watches_.end()) {
        to_check_.insert(it->second);
        if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
          book_watches_.erase(it);
          rescan_ = true;
        }
      }
    }
  }
}

void BookListCache::watch_book(const std::string& root, const std::string& name) {
  int wd = inotify_fd_ < 0 ? -1 : ::inotify_add_watch(inotify_fd_, (root + "/" + name).c_str(), kFolderEvents | IN_ONLYDIR);
  if (wd < 0) {
    // Not a folder: no book (becoming one is an event of the books folder). Otherwise, past
    // the watch limit for example, the book is checked on every request.
    if (inotify_fd_ < 0 || (errno != ENOTDIR && errno != ENOENT)) always_check_.insert(name);
    return;
  }
  book_watches_[wd] = name;
}

void BookListCache::load(Entry& entry, const Identity& identity) {
  entry.identity = identity;
  auto meta = store::read_book_meta(entry.name);
  entry.meta = meta ? std::optional<store::BookMeta>(std::move(*meta)) : std::nullopt;
  // File times come from a clock that ticks coarsely: a change in the same tick as the one
  // just read leaves the identity as it is. Only a file whose last change lies well before
  // this read is trusted while its identity holds.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  entry.settled = identity.ctime.tv_sec + kSettleSeconds < now.tv_sec;
  body_.reset();
  sorted_stale_ = true;
}

void BookListCache::refresh(Entry& entry, const Identity& identity) {
  if (!entry.settled || !(identity == entry.identity)) load(entry, identity);
}

core::Status BookListCache::rescan(const std::string& root) {
  // Watches first: a change after a file was looked at still leaves an event.
  if (inotify_fd_ >= 0 && books_wd_ < 0)
    books_wd_ = ::inotify_add_watch(inotify_fd_, root.c_str(), kFolderEvents | IN_ONLYDIR);
  std::vector<Entry> fresh;
  auto listed = core::for_each_dir_entry(root, [&](const core::DirEntryView& found) {
    std::string name(found.name);
    if (!core::is_valid_utf8(name)) return true;
    bool watched = std::any_of(book_watches_.begin(), book_watches_.end(), [&](auto& w) { return w.second == name; });
    if (!watched && !always_check_.contains(name)) watch_book(root, name);
    // A link's far side (its target's files, the folders on the way there) raises no event here.
    if (found.type == DT_LNK || found.type == DT_UNKNOWN) {
      struct stat st{};
      if (::fstatat(found.dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        always_check_.insert(name);
    }
    // Resolving name/book.json also tells that name is a folder (or a link to one).
    auto identity = book_file_identity(found.dir_fd, name);
    if (!identity) return true;
    auto old = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == name; });
    if (old != entries_.end()) {
      refresh(*old, *identity);
      fresh.push_back(std::move(*old));
    } else {
      Entry e{name, {}, false, std::nullopt};
      load(e, *identity);
      fresh.push_back(std::move(e));
    }
    return true;
  });
  if (!listed) return core::fail(listed.error().error);
  bool same_names = fresh.size() == entries_.size() &&
                    std::equal(fresh.begin(), fresh.end(), entries_.begin(),
                               [](const Entry& a, const Entry& b) { return a.name == b.name; });
  if (!same_names) body_.reset();
  entries_ = std::move(fresh);
  sorted_stale_ = true;  // the records moved
  to_check_.clear();
  rescan_ = books_wd_ < 0;  // without a watch on the books folder, list it every time
  return {};
}

// The identity of a book's book.json; a book.json that is a link is checked on every request.
std::optional<BookListCache::Identity> BookListCache::book_file_identity(int dir_fd, const std::string& name) {
  std::string file = name + "/book.json";
  struct stat st{};
  if (::fstatat(dir_fd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    always_check_.insert(name);
  if (::fstatat(dir_fd, file.c_str(), &st, 0) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool BookListCache::recheck(int dir_fd, Entry& entry) {
  auto identity = book_file_identity(dir_fd, entry.name);
  if (!identity) return false;
  refresh(entry, *identity);
  return true;
}

core::Result<BookListCache::Listing> BookListCache::list() {
  std::string root = store::data_root_text() + "/books";
  if (root != root_) {
    forget_all();
    root_ = root;
  }
  // Watches first, then the lookup of the root, so that no change between them goes unseen.
  // A books folder found replaced (a restore swaps folders by rename) starts everything anew.
  for (int pass = 0; pass < 3; ++pass) {
    bool fresh = inotify_fd_ < 0;
    if (fresh) start_watching(root);
    poll_changes();
    if (rewatch_ && pass < 2) {
      forget_all();
      continue;
    }
    if (!root_check_due_) break;
    root_check_due_ = false;
    struct stat st{};
    if (::stat(root.c_str(), &st) != 0) {
      forget_all();  // no books folder: no books
      return Listing{sorted_, &body_};
    }
    Identity identity{st.st_dev, st.st_ino, 0, {}, {}};
    if (fresh) root_identity_ = identity;
    if (identity == root_identity_) break;
    forget_all();
  }

  if (rescan_) {
    if (auto status = rescan(root); !status) {
      forget_all();
      return core::fail(status.error());
    }
  } else {
    std::set<std::string> names = std::move(to_check_);
    to_check_.clear();
    names.insert(always_check_.begin(), always_check_.end());
    for (const auto& entry : entries_)
      if (!entry.settled) names.insert(entry.name);
    if (!names.empty()) {
      int dir_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      bool consistent = dir_fd >= 0;
      for (auto& entry : entries_)
        if (consistent && names.contains(entry.name)) consistent = recheck(dir_fd, entry);
      // A folder with events but no entry may just have received its book.json.
      for (const auto& name : names)
        if (consistent && std::none_of(entries_.begin(), entries_.end(), [&](auto& e) { return e.name == name; }))
          consistent = false;
      if (dir_fd >= 0) ::close(dir_fd);
      if (!consistent) {
        if (auto status = rescan(root); !status) {
          forget_all();
          return core::fail(status.error());
        }
      }
    }
  }

  if (!body_ || sorted_stale_) {
    sorted_stale_ = false;
    sorted_.clear();
    for (const auto& e : entries_)
      if (e.meta) sorted_.push_back(&*e.meta);
    std::stable_sort(sorted_.begin(), sorted_.end(),
                     [](const store::BookMeta* a, const store::BookMeta* b) { return a->updated_at > b->updated_at; });
  }
  return Listing{sorted_, &body_};
}

}  // namespace localapi
