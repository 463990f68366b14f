/*
 * Opens the per-user private folder through a descriptor and checks it before use: it is made with
 * mode 0700 when missing, opened without following links, then verified as a directory owned by
 * the effective user, and group and other bits are cleared when set. PrivateDir owns the
 * descriptor and closes it when destroyed; a moved-from one holds -1.
 */
#include "library/private_temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "core/files.h"

namespace library {

namespace fs = std::filesystem;

PrivateDir::~PrivateDir() {
  if (fd_ >= 0) ::close(fd_);
}

core::Result<PrivateDir> open_private_temp_dir(std::string_view name) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  return open_private_dir(base, name);
}

core::Result<PrivateDir> open_private_dir(const fs::path& base, std::string_view name) {
  fs::path path = base / fmt::format("{}-{}", name, ::geteuid());
  // An entry that already exists is accepted here; the open and fstat below decide whether it may
  // be used.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return core::fail(core::errno_text(errno));
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ELOOP || err == ENOTDIR) return core::fail(fmt::format("{} is not a private folder", path.string()));
    return core::fail(core::errno_text(err));
  }
  // Wrapped before the checks so that every failure return below closes the descriptor through the
  // destructor.
  PrivateDir dir(fd, path);
  struct stat st{};
  if (::fstat(fd, &st) != 0) return core::fail(core::errno_text(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return core::fail(fmt::format("{} is not a private folder", path.string()));
  // Ours, but opened up by someone: close it again before anything goes in.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) return core::fail(core::errno_text(errno));
  return dir;
}

}  // namespace library
