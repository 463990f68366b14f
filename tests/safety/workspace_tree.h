#pragma once
// A whole folder tree as one comparable value: every entry's relative path with its kind, and
// for files their permission bits and bytes, for links their target (links are not followed).
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_home.h"

namespace testing_support {

using Tree = std::map<std::string, std::string>;

// A SQLite database by its rows (a backup copies the database through SQLite, whose header
// counters then differ from the source's bytes).
inline std::string database_rows(const fs::path& path) {
  sqlite3* db = nullptr;
  std::string out = "sqlite";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return "unreadable database";
  }
  std::vector<std::string> tables;
  sqlite3_exec(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name",
               [](void* names, int, char** values, char**) {
                 static_cast<std::vector<std::string>*>(names)->push_back(values[0] ? values[0] : "");
                 return 0;
               },
               &tables, nullptr);
  for (const auto& table : tables) {
    out += " " + table + ":";
    sqlite3_exec(db, ("SELECT * FROM \"" + table + "\"").c_str(),
                 [](void* text, int n, char** values, char**) {
                   for (int i = 0; i < n; ++i) *static_cast<std::string*>(text) += std::string(values[i] ? values[i] : "NULL") + "|";
                   return 0;
                 },
                 &out, nullptr);
  }
  sqlite3_close(db);
  return out;
}

inline Tree tree_of(const fs::path& root, const std::set<std::string>& skip_top = {"backups"}) {
  Tree out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    fs::path rel = it->path().lexically_relative(root);
    if (it.depth() == 0 && skip_top.contains(rel.string())) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st{};
    ::lstat(it->path().c_str(), &st);
    if (S_ISLNK(st.st_mode)) {
      out[rel.string()] = "link " + fs::read_symlink(it->path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      out[rel.string()] = "dir";
    } else {
      // Short files by their bytes, long ones (the database) by size and hash, to keep failures readable.
      std::string bytes = read_file(it->path());
      if (bytes.starts_with(std::string_view("SQLite format 3\0", 16))) bytes = database_rows(it->path());
      if (bytes.size() > 300) bytes = std::to_string(bytes.size()) + " bytes #" + std::to_string(std::hash<std::string>{}(bytes));
      out[rel.string()] = "file " + std::to_string(st.st_mode & 07777) + " " + bytes;
    }
  }
  return out;
}

}  // namespace testing_support
