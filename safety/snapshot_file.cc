#include "safety/snapshot_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "core/files.h"
#include "core/ids.h"

namespace safety {

namespace {

// Places `from` under `to` without replacing anything already there.
int link_no_replace(const char* from, const char* to) {
  if (::link(from, to) == 0) return 0;
  int err = errno;
  if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS && err != EMLINK) return err;
  // File systems without hard links.
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  return errno;
}

}  // namespace

SnapshotResult write_new_snapshot(const std::filesystem::path& path, std::string_view bytes) {
  if (auto st = core::check_name_length(path); !st) return {SnapshotWrite::CreateFailed, st.error()};
  std::filesystem::path temp = path.parent_path() / core::temp_file_name();
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return {SnapshotWrite::CreateFailed, core::errno_text(errno)};
  if (int err = core::write_all(fd, bytes); err != 0) {
    ::close(fd);
    ::unlink(temp.c_str());
    return {SnapshotWrite::WriteFailed, core::errno_text(err)};
  }
  // On disk before it is linked in: a version that was announced survives a power cut.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return {SnapshotWrite::WriteFailed, core::errno_text(err)};
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return {SnapshotWrite::WriteFailed, core::errno_text(err)};
  }
  int err = link_no_replace(temp.c_str(), path.c_str());
  ::unlink(temp.c_str());
  if (err == EEXIST) return {SnapshotWrite::NameTaken, {}};
  if (err != 0) return {SnapshotWrite::WriteFailed, core::errno_text(err)};
  (void)core::sync_dir(path.parent_path());
  return {};
}

}  // namespace safety
