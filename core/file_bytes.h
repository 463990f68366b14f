#pragma once
// A file's bytes, read into memory that is made ready in one step. A fresh allocation of
// megabytes costs a page fault for every 4 KB as it is first written, which on some machines
// (virtual ones especially) takes longer than reading the file; a draft written at every pause
// in typing reads and writes its chapter's whole text each time.
#include <cstddef>
#include <filesystem>
#include <string_view>

#include <sys/stat.h>

#include "core/result.h"

namespace core {

class FileBytes {
 public:
  // Reads a regular file (named pipes, sockets and devices are refused, as read_file_bytes does);
  // `opened`, when given, receives the status of the file that was read.
  static Result<FileBytes> read(const std::filesystem::path& path, struct stat* opened = nullptr);

  FileBytes(FileBytes&& other) noexcept;
  FileBytes& operator=(FileBytes&& other) noexcept;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes();

  std::string_view view() const { return {data_, size_}; }

 private:
  FileBytes() = default;
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;
};

}  // namespace core
