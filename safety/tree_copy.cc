#include "safety/tree_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/utf8.h"
#include "safety/workspace_swap.h"
#include "store/data_root_lock.h"

namespace safety {

namespace {

constexpr std::string_view kNotAFile =
    "the source path is neither a regular file nor a symlink to a regular file";

// Closes a descriptor when the scope ends.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

core::Status sys_fail(int err) { return core::fail(core::errno_text(err)); }

// Moves the bytes in the kernel where it can, else through a buffer.
int copy_bytes(int in, int out, off_t size) {
  off_t left = size;
  while (left > 0) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(left), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF) break;
      return errno;
    }
    if (n == 0) return 0;  // the file shrank meanwhile; what was there is copied
    left -= n;
  }
  if (left > 0 || size == 0) {
    // Plain read/write for what is left (and for files that grew past their stat size).
    char buf[131072];
    while (true) {
      ssize_t n = ::read(in, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) return 0;
      if (int err = core::write_all(out, std::string_view(buf, static_cast<size_t>(n))); err != 0) return err;
    }
  }
  return 0;
}

core::Status copy_file_at(int src_dir, const char* name, int dst_dir) {
  // O_NONBLOCK: a pipe opens at once and is then refused, instead of hanging the copy.
  Fd in(::openat(src_dir, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (in.fd < 0) return sys_fail(errno);
  struct stat st{};
  if (::fstat(in.fd, &st) != 0) return sys_fail(errno);
  if (!S_ISREG(st.st_mode)) return core::fail(std::string(kNotAFile));
  int flags = ::fcntl(in.fd, F_GETFL);
  if (flags >= 0) ::fcntl(in.fd, F_SETFL, flags & ~O_NONBLOCK);
  // Never write through a link standing at the target: it is replaced instead.
  int out_fd = ::openat(dst_dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out_fd < 0 && errno == ELOOP) {
    if (::unlinkat(dst_dir, name, 0) != 0) return sys_fail(errno);
    out_fd = ::openat(dst_dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  }
  if (out_fd < 0) return sys_fail(errno);
  Fd out(out_fd);
  if (int err = copy_bytes(in.fd, out.fd, st.st_size); err != 0) return sys_fail(err);
  if (::fchmod(out.fd, st.st_mode & 07777) != 0) return sys_fail(errno);
  int fd = out.fd;
  out.fd = -1;
  if (::close(fd) != 0) return sys_fail(errno);
  return {};
}

core::Status copy_link_at(int src_dir, const char* name, int dst_dir) {
  std::string target(4096, '\0');
  ssize_t n = ::readlinkat(src_dir, name, target.data(), target.size());
  if (n < 0) return sys_fail(errno);
  target.resize(static_cast<size_t>(n));
  if (::symlinkat(target.c_str(), dst_dir, name) == 0) return {};
  if (errno != EEXIST) return sys_fail(errno);
  struct stat st{};
  if (::fstatat(dst_dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) return sys_fail(EEXIST);
  if (::unlinkat(dst_dir, name, 0) != 0) return sys_fail(errno);
  if (::symlinkat(target.c_str(), dst_dir, name) != 0) return sys_fail(errno);
  return {};
}

core::Status copy_dir_fd(int src, int dst, std::string_view skip_name);

core::Status copy_subdir_at(int src_dir, const char* name, int dst_dir) {
  Fd src(::openat(src_dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (src.fd < 0) return sys_fail(errno);
  if (::mkdirat(dst_dir, name, 0777) != 0) {
    int err = errno;
    struct stat st{};
    if (err != EEXIST || ::fstatat(dst_dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
      return sys_fail(err);
  }
  Fd dst(::openat(dst_dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dst.fd < 0) return sys_fail(errno);
  return copy_dir_fd(src.fd, dst.fd, {});
}

// One entry of any kind; `type` is the listing's hint (DT_UNKNOWN: look it up).
core::Status copy_one(int src, const char* name, unsigned char type, int dst) {
  if (type == DT_UNKNOWN) {
    struct stat st{};
    if (::fstatat(src, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return sys_fail(errno);
    type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
  }
  if (type == DT_DIR) return copy_subdir_at(src, name, dst);
  if (type == DT_LNK) {
    struct stat target{};
    if (::fstatat(src, name, &target, 0) == 0 && S_ISDIR(target.st_mode)) return copy_link_at(src, name, dst);
  }
  return copy_file_at(src, name, dst);
}

core::Status copy_dir_fd(int src, int dst, std::string_view skip_name) {
  int list_fd = ::dup(src);
  if (list_fd < 0) return sys_fail(errno);
  DIR* d = ::fdopendir(list_fd);
  if (!d) {
    int err = errno;
    ::close(list_fd);
    return sys_fail(err);
  }
  // Names first, then the copies: the listing stays short-lived and entries are handled in
  // the order the system gives them.
  std::vector<std::pair<std::string, unsigned char>> entries;
  while (true) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      int err = errno;
      ::closedir(d);
      if (err != 0) return sys_fail(err);
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == ".." || (!skip_name.empty() && name == skip_name)) continue;
    // A workspace copy (the only one that skips a name) leaves out the running process's lock
    // file too (a restore must never swap in another file in its place), and the work folders
    // of a restore.
    if (!skip_name.empty() && (name == store::kDataRootLockName || is_swap_work_entry(name))) continue;
    entries.emplace_back(std::string(name), e->d_type);
  }
  for (auto& [name, type] : entries) {
    if (auto st = copy_one(src, name.c_str(), type, dst); !st) return st;
  }
  return {};
}

core::Status copy_tree(const fs::path& source, const fs::path& target, std::string_view skip_name) {
  if (auto st = core::create_dir_all_0777(target); !st) return st;
  Fd src(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (src.fd < 0) return sys_fail(errno);
  Fd dst(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dst.fd < 0) return sys_fail(errno);
  return copy_dir_fd(src.fd, dst.fd, skip_name);
}

}  // namespace

core::Status copy_entry(const fs::path& source_dir, const std::string& name, const fs::path& target_dir) {
  Fd src(::open(source_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (src.fd < 0) return sys_fail(errno);
  Fd dst(::open(target_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dst.fd < 0) return sys_fail(errno);
  return copy_one(src.fd, name.c_str(), DT_UNKNOWN, dst.fd);
}

core::Status copy_dir_all(const fs::path& source, const fs::path& target) { return copy_tree(source, target, {}); }

core::Status copy_workspace(const fs::path& source, const fs::path& target) {
  return copy_tree(source, target, "backups");
}

core::Status remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return core::fail(core::error_code_text(ec));
  return {};
}

std::string path_text(const fs::path& path) {
  const std::string& raw = path.native();
  if (core::is_valid_utf8(raw)) return raw;
  std::string out;
  size_t i = 0;
  while (i < raw.size()) {
    auto c = static_cast<unsigned char>(raw[i]);
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // The longest prefix that is valid on its own counts as one bad sequence.
    if (len > 0 && i + len <= raw.size() && core::is_valid_utf8(std::string_view(raw).substr(i, len))) {
      out.append(raw, i, len);
      i += len;
      continue;
    }
    size_t bad = 1;
    if (len > 1) {
      while (bad < len && i + bad < raw.size() && (static_cast<unsigned char>(raw[i + bad]) & 0xC0) == 0x80) ++bad;
    }
    core::append_utf8(out, 0xFFFD);
    i += bad;
  }
  return out;
}

}  // namespace safety
