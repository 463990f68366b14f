#include "safety/tree_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "core/file_identity.h"
#include "core/files.h"
#include "core/utf8.h"
#include "safety/workspace_swap.h"
#include "store/data_root_lock.h"

namespace safety {

namespace {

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

// The outcome of copying one entry: copied, left out (it vanished, or is no file, folder or
// link), or an errno value.
constexpr int kLeftOut = -1;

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

// Opens `name` at the target for writing; a link or file standing there is replaced, never
// written through.
int open_target(int dst_dir, const char* name) {
  int fd = ::openat(dst_dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 && errno == ELOOP) {
    if (::unlinkat(dst_dir, name, 0) != 0) return -1;
    fd = ::openat(dst_dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  }
  return fd;
}

int copy_link_at(int src_dir, const char* name, int dst_dir);

// `copied`, when given, receives the status of the file as it was opened for the copy.
int copy_file_at(int src_dir, const char* name, int dst_dir, struct stat* copied = nullptr) {
  // O_NONBLOCK: a pipe put in the file's place opens at once and is then left out, instead of
  // hanging the copy. O_NOFOLLOW: a link put in its place is copied as a link.
  Fd in(::openat(src_dir, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
  if (in.fd < 0) {
    if (errno == ENOENT) return kLeftOut;
    if (errno == ELOOP) return copy_link_at(src_dir, name, dst_dir);
    return errno;
  }
  struct stat st{};
  if (::fstat(in.fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return kLeftOut;
  if (copied) *copied = st;
  int flags = ::fcntl(in.fd, F_GETFL);
  if (flags >= 0) ::fcntl(in.fd, F_SETFL, flags & ~O_NONBLOCK);
  Fd out(open_target(dst_dir, name));
  if (out.fd < 0) return errno;
  if (int err = copy_bytes(in.fd, out.fd, st.st_size); err != 0) return err;
  if (::fchmod(out.fd, st.st_mode & 07777) != 0) return errno;
  int fd = out.fd;
  out.fd = -1;
  if (::close(fd) != 0) return errno;
  return 0;
}

int copy_link_at(int src_dir, const char* name, int dst_dir) {
  std::string target(4096, '\0');
  ssize_t n = ::readlinkat(src_dir, name, target.data(), target.size());
  if (n < 0) {
    if (errno == ENOENT) return kLeftOut;
    // A file took the link's place since it was listed.
    if (errno == EINVAL) return copy_file_at(src_dir, name, dst_dir);
    return errno;
  }
  target.resize(static_cast<size_t>(n));
  if (::symlinkat(target.c_str(), dst_dir, name) == 0) return 0;
  if (errno != EEXIST) return errno;
  struct stat st{};
  if (::fstatat(dst_dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) return EEXIST;
  if (::unlinkat(dst_dir, name, 0) != 0) return errno;
  if (::symlinkat(target.c_str(), dst_dir, name) != 0) return errno;
  return 0;
}

struct Walk {
  const CopyRules& rules;
  fs::path failed;  // the source entry of the first error
};

bool is_temp_file(std::string_view name) { return name.starts_with(core::kTempPrefix); }

bool left_out(const CopyRules& rules, std::string_view name, bool top) {
  if (rules.workspace) {
    if (is_temp_file(name)) return true;
    // The running process's lock file (a restore must never swap in another file in its
    // place) and the work folders of a restore are no part of the workspace.
    if (top && (name == "backups" || name == store::kDataRootLockName || is_swap_work_entry(name))) return true;
  }
  if (!top) return false;
  for (const auto& skip : rules.skip_top) {
    if (skip == name) return true;
  }
  return false;
}

int copy_dir_fd(Walk& walk, int src, int dst, const fs::path& src_path, const fs::path& relative);

// Copies the folder `name` of `src_dir` into `dst_dir` through `descend(source, copy)`, the
// copy folder made where no folder stands. A folder that vanished is left out; one replaced by
// a link or a file since it was listed goes to `replaced(errno)` (ELOOP or ENOTDIR).
int copy_folder_at(int src_dir, const std::string& name, int dst_dir, const auto& replaced, const auto& descend) {
  Fd src(::openat(src_dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (src.fd < 0) {
    if (errno == ENOENT) return kLeftOut;
    if (errno == ELOOP || errno == ENOTDIR) return replaced(errno);
    return errno;
  }
  if (::mkdirat(dst_dir, name.c_str(), 0777) != 0) {
    int err = errno;
    struct stat st{};
    if (err != EEXIST || ::fstatat(dst_dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
      return err;
  }
  Fd dst(::openat(dst_dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dst.fd < 0) return errno;
  return descend(src.fd, dst.fd);
}

// The type of `name` where `type` is DT_UNKNOWN, looked up without following a link; 0 or the
// errno value.
int look_up_type(int dir_fd, const std::string& name, unsigned char& type) {
  if (type != DT_UNKNOWN) return 0;
  struct stat st{};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
  return 0;
}

// One entry of any kind; `type` is the listing's hint (DT_UNKNOWN: look it up).
int copy_one(Walk& walk, int src, const std::string& name, unsigned char type, int dst, const fs::path& src_path,
             const fs::path& relative) {
  if (int err = look_up_type(src, name, type); err != 0) return err == ENOENT ? kLeftOut : err;
  if (type == DT_DIR) {
    return copy_folder_at(
        src, name, dst,
        // Copied as what it is now.
        [&](int err) { return err == ELOOP ? copy_link_at(src, name.c_str(), dst) : copy_file_at(src, name.c_str(), dst); },
        [&](int sub, int copy) { return copy_dir_fd(walk, sub, copy, src_path / name, relative / name); });
  }
  if (type == DT_LNK) return copy_link_at(src, name.c_str(), dst);
  if (type == DT_REG) return copy_file_at(src, name.c_str(), dst);
  return kLeftOut;  // a pipe, socket or device holds nothing a backup could keep
}

using Entries = std::vector<std::pair<std::string, unsigned char>>;

// The folder's entries and their type hints in the order the system gives them, "." and ".."
// and what `skip` names left out; 0 or the errno value.
template <class Skip>
int list_at(int dir_fd, Entries& out, Skip&& skip) {
  int list_fd = ::dup(dir_fd);
  if (list_fd < 0) return errno;
  DIR* d = ::fdopendir(list_fd);
  if (!d) {
    int err = errno;
    ::close(list_fd);
    return err;
  }
  // Names first, then the work: the listing stays short-lived.
  ::rewinddir(d);
  while (true) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      int err = errno;
      ::closedir(d);
      return err;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == ".." || skip(name)) continue;
    out.emplace_back(std::string(name), e->d_type);
  }
}

// Removes one entry of a folder, a folder with everything below it; links are removed, never
// followed. 0 or the errno value.
int remove_at(int dir_fd, const char* name) {
  if (::unlinkat(dir_fd, name, 0) == 0 || errno == ENOENT) return 0;
  if (errno != EISDIR) return errno;
  Fd sub(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (sub.fd < 0) return errno;
  Entries entries;
  if (int err = list_at(sub.fd, entries, [](std::string_view) { return false; }); err != 0) return err;
  for (const auto& [entry, type] : entries) {
    if (int err = remove_at(sub.fd, entry.c_str()); err != 0) return err;
  }
  if (::unlinkat(dir_fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
  return 0;
}

// A copied file as it was when it was read: a file with the same identity later is unchanged.
using Identity = core::FileIdentity;
using core::identity_of;

// A folder copied while its writers go on: what earlier passes copied, by path.
struct Snapshot {
  int pass = 0;
  bool held = false;
  std::unordered_map<std::string, Identity> copied;
};

int mirror_dir(Walk& walk, Snapshot& snap, int src, int dst, const fs::path& src_path, const fs::path& relative);

// What a copy holds under a name: a DT_* value, or this when it holds nothing.
constexpr int kAbsent = -1;

// Brings one entry of the copy up to the source's; `present` is the type of what the copy
// holds under the name now.
int mirror_one(Walk& walk, Snapshot& snap, int src, const std::string& name, unsigned char type, int dst,
               int present, const fs::path& src_path, const fs::path& relative) {
  if (look_up_type(src, name, type) != 0) return kLeftOut;  // vanished
  if (present != kAbsent) {
    auto there = static_cast<unsigned char>(present);
    present = look_up_type(dst, name, there) == 0 ? there : kAbsent;
  }
  // What stands in the way of an entry of another kind goes first.
  if (present != kAbsent && (present == DT_DIR) != (type == DT_DIR)) {
    if (int err = remove_at(dst, name.c_str()); err != 0) return err;
    present = kAbsent;
  }
  const fs::path entry = relative / name;
  if (type == DT_DIR) {
    return copy_folder_at(
        src, name, dst,
        // Taken as what it is now.
        [&](int) { return mirror_one(walk, snap, src, name, DT_UNKNOWN, dst, present, src_path, relative); },
        [&](int sub, int copy) { return mirror_dir(walk, snap, sub, copy, src_path / name, entry); });
  }
  if (type == DT_LNK) return copy_link_at(src, name.c_str(), dst);
  if (type != DT_REG) return kLeftOut;
  const std::string key = entry.native();
  if (present != kAbsent && !snap.copied.empty()) {
    auto it = snap.copied.find(key);
    struct stat st{};
    if (it != snap.copied.end() && ::fstatat(src, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        identity_of(st) == it->second)
      return 0;
  }
  if (walk.rules.before_snapshot_copy) {
    if (int err = walk.rules.before_snapshot_copy(SnapshotStep{entry, snap.pass, snap.held}); err != 0) return err;
  }
  struct stat st{};
  int result = copy_file_at(src, name.c_str(), dst, &st);
  if (result == 0 && S_ISREG(st.st_mode)) snap.copied.insert_or_assign(key, identity_of(st));
  return result;
}

// Makes the copy `dst` hold what `src` holds now: new and changed entries copied, vanished
// ones removed, files unchanged since an earlier pass left as they are.
int mirror_dir(Walk& walk, Snapshot& snap, int src, int dst, const fs::path& src_path, const fs::path& relative) {
  Entries entries;
  if (int err = list_at(src, entries, [&](std::string_view name) { return left_out(walk.rules, name, relative.empty()); });
      err != 0) {
    walk.failed = src_path;
    return err;
  }
  Entries present_list;
  if (int err = list_at(dst, present_list, [](std::string_view) { return false; }); err != 0) {
    walk.failed = src_path;
    return err;
  }
  std::unordered_map<std::string, unsigned char> present;
  for (auto& [name, type] : present_list) present.emplace(std::move(name), type);
  for (const auto& [name, type] : entries) {
    int there = kAbsent;
    if (auto it = present.find(name); it != present.end()) {
      there = it->second;
      present.erase(it);
    }
    int result = mirror_one(walk, snap, src, name, type, dst, there, src_path, relative);
    if (result == kLeftOut && there != kAbsent) result = remove_at(dst, name.c_str());
    if (result > 0) {
      if (walk.failed.empty()) walk.failed = src_path / name;
      return result;
    }
  }
  // Gone from the source since an earlier pass.
  for (const auto& [name, type] : present) {
    if (int err = remove_at(dst, name.c_str()); err != 0) {
      walk.failed = src_path / name;
      return err;
    }
  }
  return 0;
}

// Passes made while the writers go on before they are held off for the last one.
constexpr int kPassesWithoutHolding = 3;

int snapshot_dir(Walk& walk, const FolderWriters& writers, int src, int dst, const fs::path& src_path,
                 const fs::path& relative) {
  Snapshot snap;
  for (; snap.pass < kPassesWithoutHolding; ++snap.pass) {
    const uint64_t seen = writers.visits();
    if (int err = mirror_dir(walk, snap, src, dst, src_path, relative); err != 0) return err;
    if (writers.visits() == seen) return 0;
  }
  std::shared_ptr<void> held = writers.hold();
  snap.held = true;
  return mirror_dir(walk, snap, src, dst, src_path, relative);
}

int copy_dir_fd(Walk& walk, int src, int dst, const fs::path& src_path, const fs::path& relative) {
  if (walk.rules.writers_of) {
    if (auto writers = walk.rules.writers_of(relative)) return snapshot_dir(walk, *writers, src, dst, src_path, relative);
  }
  bool top = relative.empty();
  Entries entries;
  if (int err = list_at(src, entries, [&](std::string_view name) { return left_out(walk.rules, name, top); });
      err != 0) {
    walk.failed = src_path;
    return err;
  }
  for (auto& [name, type] : entries) {
    int result = copy_one(walk, src, name, type, dst, src_path, relative);
    if (result > 0) {
      if (walk.failed.empty()) walk.failed = src_path / name;
      return result;
    }
  }
  return 0;
}

core::Status copy_failed(const fs::path& path, int err) {
  return core::fail(fmt::format("复制失败 {}: {}", path_text(path), core::errno_text(err)));
}

}  // namespace

core::Status copy_tree(const fs::path& source, const fs::path& target, const CopyRules& rules) {
  if (auto st = core::create_dir_all_0777(target); !st)
    return core::fail(fmt::format("复制失败 {}: {}", path_text(target), st.error()));
  Fd src(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (src.fd < 0) return copy_failed(source, errno);
  Fd dst(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dst.fd < 0) return copy_failed(target, errno);
  Walk walk{rules, {}};
  if (int err = copy_dir_fd(walk, src.fd, dst.fd, source, {}); err > 0) return copy_failed(walk.failed, err);
  return {};
}

core::Status copy_entry(const fs::path& source_dir, const std::string& name, const fs::path& target_dir) {
  Fd src(::open(source_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (src.fd < 0) return copy_failed(source_dir, errno);
  Fd dst(::open(target_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dst.fd < 0) return copy_failed(target_dir, errno);
  CopyRules rules;
  Walk walk{rules, {}};
  if (int err = copy_one(walk, src.fd, name, DT_UNKNOWN, dst.fd, source_dir, {}); err > 0)
    return copy_failed(walk.failed.empty() ? source_dir / name : walk.failed, err);
  return {};
}

core::Status copy_dir_all(const fs::path& source, const fs::path& target) { return copy_tree(source, target, {}); }

core::Status copy_workspace(const fs::path& source, const fs::path& target) {
  CopyRules rules;
  rules.workspace = true;
  return copy_tree(source, target, rules);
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
