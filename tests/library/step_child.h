#pragma once
// Driving chapter_step_child: one change run in a child process that is cut off (or whose step
// fails) at a chosen step on disk, and the book opened again afterwards.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/catalog_sync.h"
#include "library/chapter_commands.h"
#include "shell/headless/headless_shell.h"
#include "tests/support/step_child.h"
#include "tests/support/temp_home.h"

namespace testing_support {

// Runs the child with HOME at `home`; its exit status (0 success, 1 an error answered, 86 cut
// off), or -1. With `fail_errno` the chosen step fails with it instead of ending the process.
inline int run_child(const std::filesystem::path& home, const std::vector<std::string>& args,
                     const std::filesystem::path& log = {}, int fail_errno = 0) {
  return run_step_child(CHAPTER_STEP_CHILD, home, args, log, fail_errno);
}

inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every .md file under the book's volumes folder, as "volume/name".
inline std::multiset<std::string> chapter_files(const std::filesystem::path& volumes) {
  std::multiset<std::string> files;
  for (const auto& folder : std::filesystem::directory_iterator(volumes)) {
    if (!folder.is_directory()) continue;
    for (const auto& file : std::filesystem::directory_iterator(folder.path())) {
      if (file.path().extension() == ".md")
        files.insert(folder.path().filename().string() + "/" + file.path().filename().string());
    }
  }
  return files;
}

// Deletes the chapter (when the catalog still lists it) and opens the book again: neither its
// entry nor any file of it may come back.
inline void expect_deleted_for_good(const std::filesystem::path& book, const std::string& book_id,
                                    const std::string& chapter_id) {
  if (read_file(book / "catalog.json").find(chapter_id) != std::string::npos) {
    auto deleted = library::delete_chapter(chapter_id, book_id);
    ASSERT_TRUE(deleted) << deleted.error();
  }
  shell::HeadlessShell shell;
  ASSERT_TRUE(library::sync_catalog_with_files(shell, book_id));
  EXPECT_EQ(read_file(book / "catalog.json").find(chapter_id), std::string::npos);
  for (const auto& file : chapter_files(book / "volumes")) EXPECT_FALSE(file.ends_with(chapter_id + ".md"));
}

}  // namespace testing_support
