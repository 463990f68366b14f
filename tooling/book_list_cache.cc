#include "tooling/book_list_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/files.h"
#include "store/book_files.h"
#include "store/paths.h"

namespace tooling {

namespace {

constexpr time_t kSettleSeconds = 1;

constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY |
                                   IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

BookListCache::BookListCache() = default;

BookListCache::~BookListCache() {
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
}

void BookListCache::forget_all() {
  // Closing drops every watch at once; the next request starts a fresh descriptor.
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
  inotify_fd_ = -1;
  books_wd_ = -1;
  book_watches_.clear();
  to_check_.clear();
  always_check_.clear();
  entries_.clear();
  sorted_.clear();
  body_.reset();
  rescan_ = true;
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
      } else if (event->wd == books_wd_) {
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
    std::string file = name + "/book.json";
    struct stat st{};
    // A link's far side (its target's files, the folders on the way there) raises no event here.
    if (found.type == DT_LNK || found.type == DT_UNKNOWN) {
      if (::fstatat(found.dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        always_check_.insert(name);
    }
    if (::fstatat(found.dir_fd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      always_check_.insert(name);
    // Resolving name/book.json also tells that name is a folder (or a link to one).
    if (::fstatat(found.dir_fd, file.c_str(), &st, 0) != 0) return true;
    Identity identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    auto old = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == name; });
    if (old != entries_.end()) {
      refresh(*old, identity);
      fresh.push_back(std::move(*old));
    } else {
      Entry e{name, {}, false, std::nullopt};
      load(e, identity);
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

bool BookListCache::recheck(int dir_fd, Entry& entry) {
  std::string file = entry.name + "/book.json";
  struct stat st{};
  if (::fstatat(dir_fd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    always_check_.insert(entry.name);
  if (::fstatat(dir_fd, file.c_str(), &st, 0) != 0) return false;
  Identity identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  refresh(entry, identity);
  return true;
}

core::Result<BookListCache::Listing> BookListCache::list() {
  std::string root = (store::data_root() / "books").string();
  struct stat st{};
  bool present = ::stat(root.c_str(), &st) == 0;
  Identity identity = present ? Identity{st.st_dev, st.st_ino, 0, {}, {}} : Identity{};
  // Another data root, or the books folder replaced (a restore swaps folders by rename).
  if (root != root_ || !(identity == root_identity_)) {
    forget_all();
    root_ = root;
    root_identity_ = identity;
  }
  if (!present) {
    forget_all();
    return Listing{{}, &body_};
  }

  if (inotify_fd_ < 0 && !inotify_unavailable_) {
    inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_unavailable_ = inotify_fd_ < 0;
    rescan_ = true;
  }
  drain_events();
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

}  // namespace tooling
