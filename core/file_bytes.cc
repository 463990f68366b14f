/*
 * Reads a regular file into an anonymous private mapping made with MAP_POPULATE, so its pages are
 * prepared together before read fills them. FileBytes owns that mapping: a move hands it over and
 * leaves the source empty, and destruction or move assignment unmaps it. An empty file maps
 * nothing and views as empty.
 */
#include "core/file_bytes.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/files.h"

namespace core {

Result<FileBytes> FileBytes::read(const std::filesystem::path& path, struct stat* opened) {
  struct stat st{};
  auto fd_opened = open_regular_file(path, st);
  if (!fd_opened) return fail(fd_opened.error().text());
  const int fd = *fd_opened;
  auto close_with = [fd](std::string text) {
    ::close(fd);
    return fail(std::move(text));
  };
  if (opened) *opened = st;
  FileBytes out;
  if (st.st_size > 0) {
    // The mapping is sized by the length at open, which also caps how much is read.
    out.mapped_ = static_cast<size_t>(st.st_size);
    void* p = ::mmap(nullptr, out.mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) {
      out.mapped_ = 0;
      return close_with(errno_text(errno));
    }
    out.data_ = static_cast<char*>(p);
  }
  // The bytes it had when it was opened (one written meanwhile is cut there, as any read racing
  // a writer may be).
  while (out.size_ < out.mapped_) {
    ssize_t n = ::read(fd, out.data_ + out.size_, out.mapped_ - out.size_);
    if (n < 0) {
      if (errno == EINTR) continue;
      return close_with(errno_text(errno));
    }
    // End of file before mapped_ bytes means the file shrank; size_ stays short and view shows
    // only the bytes read.
    if (n == 0) break;
    out.size_ += static_cast<size_t>(n);
  }
  ::close(fd);
  return out;
}

FileBytes::FileBytes(FileBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)), mapped_(std::exchange(other.mapped_, 0)) {}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
  if (this != &other) {
    // This object's own mapping is unmapped before it takes the other's, so none is leaked.
    if (data_) ::munmap(data_, mapped_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

FileBytes::~FileBytes() {
  if (data_) ::munmap(data_, mapped_);
}

}  // namespace core
