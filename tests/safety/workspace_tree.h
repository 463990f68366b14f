#pragma once
// A whole folder tree as one comparable value: every entry's relative path with its kind, and
// for files their permission bits and bytes, for links their target (links are not followed).
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "tests/support/temp_home.h"

namespace testing_support {

using Tree = std::map<std::string, std::string>;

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
      if (bytes.size() > 300) bytes = std::to_string(bytes.size()) + " bytes #" + std::to_string(std::hash<std::string>{}(bytes));
      out[rel.string()] = "file " + std::to_string(st.st_mode & 07777) + " " + bytes;
    }
  }
  return out;
}

}  // namespace testing_support
