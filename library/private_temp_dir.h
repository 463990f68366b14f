#pragma once
// A per-user private folder inside the system's temporary folder: made with mode 0700, and used
// only when it is a real folder (never a link) owned by this user, closed to everyone else.
// Files in it are reached through the folder's descriptor and opened without following links.
#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace library {

class PrivateDir {
 public:
  PrivateDir(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  PrivateDir(PrivateDir&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;
  PrivateDir& operator=(PrivateDir&&) = delete;
  ~PrivateDir();

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  int fd_;
  std::filesystem::path path_;
};

// Opens (creating when missing) "<temp folder>/<name>-<uid>"; the error is a system text.
core::Result<PrivateDir> open_private_temp_dir(std::string_view name);

// The same inside another folder: "<base>/<name>-<uid>"; `base` must exist.
core::Result<PrivateDir> open_private_dir(const std::filesystem::path& base, std::string_view name);

}  // namespace library
