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
  // On disk before it is linked in: a version that was announced survives a power cut.
  bool created = false;
  auto staged = core::write_staged_file(path.parent_path(), std::span<const std::string_view>(&bytes, 1),
                                        core::StageOptions{.created = &created});
  if (!staged) return {created ? SnapshotWrite::WriteFailed : SnapshotWrite::CreateFailed, staged.error()};
  int err = link_no_replace(staged->c_str(), path.c_str());
  ::unlink(staged->c_str());
  if (err == EEXIST) return {SnapshotWrite::NameTaken, {}};
  if (err != 0) return {SnapshotWrite::WriteFailed, core::errno_text(err)};
  (void)core::sync_dir(path.parent_path());
  return {};
}

}  // namespace safety
