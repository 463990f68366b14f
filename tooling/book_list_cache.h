#pragma once
// The book list of GET /api/books without re-reading 100 book.json files per request. The
// answer is exactly what list_books gives; what is cached is checked, not trusted:
// - every book.json is known by its identity (device, inode, size, modification time) and is
//   read again whenever that changes (the store replaces files by rename: a new inode);
// - inotify watches on the books folder and on every book folder tell which books to check
//   again, so an unchanged library costs two system calls; without inotify (or past the watch
//   limit, or for a book.json that is a link) the identities are checked on every request.
#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/result.h"
#include "store/records.h"

namespace tooling {

class BookListCache {
 public:
  BookListCache();
  ~BookListCache();
  BookListCache(const BookListCache&) = delete;
  BookListCache& operator=(const BookListCache&) = delete;

  struct Listing {
    std::vector<const store::BookMeta*> books;  // newest updatedAt first, stable in folder order
    std::string* body;  // the reply built for this same listing, empty when it changed
  };
  core::Result<Listing> list();

 private:
  struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    bool operator==(const Identity& o) const {
      return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
             mtime.tv_nsec == o.mtime.tv_nsec;
    }
  };
  struct Entry {
    std::string name;
    Identity identity;
    std::optional<store::BookMeta> meta;  // none: the file did not read or parse
  };

  void forget_all();
  void drain_events();
  core::Status rescan(const std::string& root);
  bool recheck(int dir_fd, Entry& entry);  // false when the book must go through a rescan
  void load(Entry& entry, const Identity& identity);
  void watch_book(const std::string& root, const std::string& name);

  int inotify_fd_ = -1;
  bool inotify_unavailable_ = false;  // then every request checks every book
  int books_wd_ = -1;
  std::string root_;
  Identity root_identity_;
  bool rescan_ = true;
  std::map<int, std::string> book_watches_;  // watch descriptor -> book folder name
  std::set<std::string> to_check_;           // books with events since the last request
  std::set<std::string> always_check_;       // books no watch covers
  std::vector<Entry> entries_;               // in folder order
  std::string body_;
};

}  // namespace tooling
