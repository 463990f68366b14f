#pragma once
// The read-only file commands of the front end. The grant gives them no path: a path is
// admitted only after the user picked it in an open or save dialog (a picked folder admits
// everything below it). Paths are checked after links are resolved.
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_write.h"
#include "core/result.h"

namespace shell::gtk {

class FsScope {
 public:
  void allow_file(const std::filesystem::path& path);
  void allow_directory(const std::filesystem::path& path);
  bool admits(const std::filesystem::path& path) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> files_;
  std::vector<std::filesystem::path> folders_;
};

// The real path (links resolved as far as the path exists, "." and ".." removed).
std::filesystem::path resolved_path(const std::filesystem::path& path);

class FsCommands {
 public:
  explicit FsCommands(std::string identifier) : identifier_(std::move(identifier)) {}

  FsScope& scope() { return scope_; }

  // Runs one command of the file-system group; false when the command is unknown.
  bool run(std::string_view command, const core::json& args, core::Result<std::string>& answer);

  // Closes a line reader opened by read_text_file_lines.
  core::Status close_resource(int64_t rid);

 private:
  core::Result<std::filesystem::path> checked_path(const core::json& args);

  std::string identifier_;
  FsScope scope_;
  std::mutex mutex_;
  int64_t next_rid_ = 1;
  std::map<int64_t, std::unique_ptr<std::ifstream>> readers_;
};

}  // namespace shell::gtk
