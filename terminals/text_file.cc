/*
 * Reads a whole file after checking on the open descriptor that it is a regular file. O_NONBLOCK
 * stops the open of a FIFO from waiting for a writer, and the descriptor is closed on every
 * return.
 */
#include "terminals/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/files.h"

namespace terminals {

core::Result<std::string> read_regular_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return core::fail(core::errno_text(errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return core::fail(core::errno_text(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    // A folder gets the system's EISDIR text; every other non-regular kind gets a fixed message.
    if (S_ISDIR(st.st_mode)) return core::fail(core::errno_text(EISDIR));
    return core::fail("not a regular file");
  }
  std::string out;
  // The size is used only to reserve space; reading goes on until read answers 0, so a file that
  // changes size meanwhile is still read to its end.
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return core::fail(core::errno_text(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

core::Result<std::string> read_regular_text_file(const std::filesystem::path& path) {
  auto bytes = read_regular_file(path);
  if (!bytes) return bytes;
  if (!core::is_valid_utf8(*bytes)) return core::fail("stream did not contain valid UTF-8");
  return bytes;
}

}  // namespace terminals
