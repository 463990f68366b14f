#include "store/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace store {

void panic(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::_Exit(101);
}

namespace {

std::string home_dir() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  struct passwd pw{};
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir && *found->pw_dir)
    return found->pw_dir;
  panic("Documents directory is unavailable");
}

}  // namespace

// Joined as the path operator joins them (no second separator after a home ending in one),
// without building a path: the local API looks this up on every book list request.
std::string data_root_text() {
  std::string root = home_dir();
  if (root.back() != '/') root += '/';
  root += "Documents/Tandrel";
  return root;
}

fs::path data_root() { return data_root_text(); }

// Ids are joined as text: an id read from a hand-edited file that starts with "/" must not
// replace the folders before it (the / operator of paths would make "/etc" name /etc itself).
// Ids are still checked to be one path component before any file is touched.
namespace {
fs::path join_id(const fs::path& dir, std::string_view id) { return fs::path(dir.string() + "/" + std::string(id)); }
}  // namespace

fs::path book_dir(std::string_view book_id) { return join_id(data_root() / "books", book_id); }

fs::path book_meta_path(std::string_view book_id) { return book_dir(book_id) / "book.json"; }

fs::path catalog_path(std::string_view book_id) { return book_dir(book_id) / "catalog.json"; }

fs::path cover_path(std::string_view book_id) { return book_dir(book_id) / "covers" / "cover.png"; }

fs::path cover_thumb_path(std::string_view book_id) { return book_dir(book_id) / "covers" / "cover.thumb.jpg"; }

fs::path chapter_file_path(std::string_view book_id, std::string_view volume_id, std::string_view chapter_id) {
  return join_id(join_id(book_dir(book_id) / "volumes", volume_id), std::string(chapter_id) + ".md");
}

fs::path database_path() { return data_root() / "tandrel.db"; }

}  // namespace store
