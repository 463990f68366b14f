#include "store/data_root_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/files.h"
#include "store/paths.h"

namespace store {

core::Status hold_data_root_lock() {
  fs::path root = data_root();
  if (auto st = core::create_dir_all_0777(root); !st) return st;
  fs::path path = root / kDataRootLockName;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return core::fail(fmt::format("无法打开数据目录锁文件 {}: {}", path.string(), core::errno_text(errno)));
  // flock locks belong to the open file description: released by the kernel when the process
  // ends, however it ends, so a crash never leaves the data root locked.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK)
      return core::fail(fmt::format("另一个砚舟进程正在使用数据目录 {}，请先关闭它再启动。", root.string()));
    return core::fail(fmt::format("无法锁定数据目录 {}: {}", root.string(), core::errno_text(err)));
  }
  return {};  // fd stays open for the life of the process
}

}  // namespace store
