#pragma once
// What tells one state of a file from another without reading it: the file itself (device and
// inode), its size, and when its content and its entry last changed. A file with the same
// identity later is taken as unchanged.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

namespace core {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

inline int64_t timespec_ns(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

inline FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, timespec_ns(st.st_mtim), timespec_ns(st.st_ctim)};
}

}  // namespace core
