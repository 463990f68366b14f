#include "planning/stored_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/files.h"

namespace planning {

namespace {

// Failures that stay until someone changes the file or its folder: the load reports them the
// same way every time, so a save may leave such a file as it is.
bool lasting(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
    case ELOOP:
    case ENOTDIR:
    case ENAMETOOLONG:
    case EISDIR:
    case ENXIO:
    case ENODEV:
      return true;
    default:
      return false;
  }
}

std::unexpected<std::string> passing_failure(const std::filesystem::path& path, int err) {
  // The same text serves the load (the file is named and left out) and the save (it ends).
  return core::fail(fmt::format("无法读取大纲文件 {}: {}（读取暂时失败，没有改动任何文件；请稍后重试）", path.string(),
                                core::errno_text(err)));
}

}  // namespace

core::Result<StoredRead> read_stored_file(const std::filesystem::path& path) {
  StoredRead read;
  // O_NONBLOCK: a named pipe opens at once instead of waiting for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) return read;
    if (!lasting(err)) return passing_failure(path, err);
    read.state = StoredRead::State::kDamaged;
    read.error = core::errno_text(err);
    return read;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return passing_failure(path, err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    read.state = StoredRead::State::kDamaged;
    read.error = S_ISDIR(st.st_mode) ? core::errno_text(EISDIR) : std::string(core::kNotRegularFile);
    return read;
  }
  if (st.st_size > 0) read.bytes.reserve(static_cast<size_t>(st.st_size));
  char block[65536];
  while (true) {
    ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return passing_failure(path, err);
    }
    if (n == 0) break;
    read.bytes.append(block, static_cast<size_t>(n));
  }
  ::close(fd);
  read.state = StoredRead::State::kBytes;
  return read;
}

core::Result<bool> stored_regular_file(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) return S_ISREG(st.st_mode);
  int err = errno;
  if (err == ENOENT || lasting(err)) return false;
  return passing_failure(path, err);
}

}  // namespace planning
