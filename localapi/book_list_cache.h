#pragma once
// The book list of GET /api/books without re-reading 100 book.json files per request. The
// answer is exactly what list_books gives; what is cached is checked, not trusted:
// - every book.json is known by its identity (device, inode, size, modification and change
//   times) and is read again whenever that changes: a rename gives a new inode, a write new
//   times, a permission change a new change time;
// - a file changed within a second before it was read may change again without its times
//   moving (they tick coarsely), so it is read again on every request until it has settled;
// - inotify watches on the books folder and on every book folder tell which books to check
//   again. Without inotify (or past the watch limit, or for a book folder or book.json that
//   is a link, whose far side raises no event here) the identities are checked on every
//   request; a stat that fails (a folder on the way lost its search permission) drops the
//   book, as the read would;
// - the books folder itself is looked up again (a restore swaps folders by rename) only when
//   something changed on the way to it: every folder from "/" down to the data root is
//   watched too, and so is the mount table. Where one of them cannot be watched, it is
//   looked up on every request.
// So an unchanged library costs one system call: a look at whether anything happened.
#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/result.h"
#include "store/records.h"

namespace localapi {

class BookListCache {
 public:
  BookListCache();
  ~BookListCache();
  BookListCache(const BookListCache&) = delete;
  BookListCache& operator=(const BookListCache&) = delete;

  // Valid until the next call.
  struct Listing {
    const std::vector<const store::BookMeta*>& books;  // newest updatedAt first, stable in folder order
    std::shared_ptr<const std::string>* body;  // the reply built for this same listing, null when it changed
  };
  core::Result<Listing> list();

 private:
  struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};
    bool operator==(const Identity& o) const {
      return dev == o.dev && ino == o.ino && size == o.size && same_time(mtime, o.mtime) && same_time(ctime, o.ctime);
    }
    static bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
  };
  struct Entry {
    std::string name;
    Identity identity;
    bool settled = false;                 // unchanged for a while before it was read
    std::optional<store::BookMeta> meta;  // none: the file did not read or parse
  };

  void forget_all();
  void start_watching(const std::string& root);
  void poll_changes();
  void drain_events();
  core::Status rescan(const std::string& root);
  bool recheck(int dir_fd, Entry& entry);  // false when the book must go through a rescan
  std::optional<Identity> book_file_identity(int dir_fd, const std::string& name);
  void load(Entry& entry, const Identity& identity);
  void refresh(Entry& entry, const Identity& identity);  // reads again unless unchanged and settled
  void watch_book(const std::string& root, const std::string& name);

  int inotify_fd_ = -1;
  bool inotify_unavailable_ = false;  // then every request checks every book
  int poll_fd_ = -1;                  // epoll over the inotify descriptor and the mount table
  int mounts_fd_ = -1;
  bool poll_unavailable_ = false;
  int books_wd_ = -1;
  std::set<int> ancestor_watches_;  // "/" down to the data root
  bool ancestors_watched_ = false;  // all of them, and the mount table: else the root is looked up every time
  bool root_check_due_ = true;      // something on the way to the books folder changed
  bool rewatch_ = false;            // a folder on the way lost its watch
  std::string root_;
  Identity root_identity_;
  bool rescan_ = true;
  std::map<int, std::string> book_watches_;  // watch descriptor -> book folder name
  std::set<std::string> to_check_;           // books with events since the last request
  std::set<std::string> always_check_;       // books no watch covers
  std::vector<Entry> entries_;               // in folder order
  std::vector<const store::BookMeta*> sorted_;  // entries_ in list order
  bool sorted_stale_ = true;
  std::shared_ptr<const std::string> body_;
};

}  // namespace localapi
