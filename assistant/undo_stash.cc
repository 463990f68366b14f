/*
 * Keeps earlier bytes of outline files for undo in one append-only store: a file with no name in
 * the private temporary folder, or a string in memory when no such file can be opened. Each append
 * goes at offset `size_` and answers a StashRange; a failed append sets `size_` back to where it
 * began, so the ranges handed out stay contiguous and `read` can check any range against `size_`.
 * One mutex guards the size and storage. `digest_of` hashes a descriptor's bytes without keeping
 * them.
 */
#include "assistant/undo_stash.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/files.h"
#include "library/private_temp_dir.h"

namespace assistant {

namespace {

// Reads go in 1 MiB chunks; each call allocates its own buffer.
constexpr size_t kChunk = size_t{1} << 20;

// Retries only on EINTR; answers 0 at end of file, or -1 with errno set.
ssize_t read_some(int fd, char* buf, size_t n) {
  for (;;) {
    ssize_t got = ::read(fd, buf, n);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Same as read_some at an explicit offset, so reads never depend on or move the file position.
ssize_t pread_some(int fd, char* buf, size_t n, uint64_t offset) {
  for (;;) {
    ssize_t got = ::pread(fd, buf, n, static_cast<off_t>(offset));
    if (got >= 0 || errno != EINTR) return got;
  }
}

// An unnamed file in the private folder; a named one removed at once where unnamed files are
// not supported.
int open_unnamed_file() {
  // Without the private folder the answer is -1, and the stash keeps its bytes in memory.
  auto dir = library::open_private_temp_dir("tandrel-undo");
  if (!dir) return -1;
  // O_TMPFILE makes a file that never has a name; it fails where the filesystem lacks support, and
  // the named path below follows.
  int fd = ::openat(dir->fd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // Up to 8 fresh names; O_EXCL never opens an existing file, and only a name clash (EEXIST) is
  // retried.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name = core::temp_file_name();
    fd = ::openat(dir->fd(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::unlinkat(dir->fd(), name.c_str(), 0);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

// A negative descriptor puts this stash in memory mode for its whole life.
UndoStash::UndoStash() : fd_(open_unnamed_file()) {}

UndoStash::~UndoStash() {
  if (fd_ >= 0) ::close(fd_);
}

// The caller holds the mutex. `size_` grows only after every byte is written, so on failure the
// caller still knows where the append began.
bool UndoStash::write_at_end(const char* data, size_t n) {
  if (fd_ < 0) {
    memory_.resize(size_);  // drops what a failed append left
    memory_.append(data, n);
    size_ += n;
    return true;
  }
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::pwrite(fd_, data + done, n - done, static_cast<off_t>(size_ + done));
    if (w < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, so the loop cannot spin without progress.
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  size_ += n;
  return true;
}

std::optional<StashRange> UndoStash::append_from(int fd, uint64_t limit, ContentDigest* digest) {
  std::lock_guard lock(mutex_);
  const uint64_t start = size_;
  // Rolls back to `start`: for example, with `size_` at 100, a failed append leaves the size at
  // 100 and the file truncated to 100.
  auto undo = [&]() -> std::optional<StashRange> {
    size_ = start;
    if (fd_ >= 0) (void)::ftruncate(fd_, static_cast<off_t>(start));
    else memory_.resize(start);
    return std::nullopt;
  };
  core::DigestBuilder sha;
  std::vector<char> buf(kChunk);
  for (;;) {
    ssize_t got = read_some(fd, buf.data(), buf.size());
    if (got < 0) return undo();
    if (got == 0) break;
    // The limit counts this append only, from `start`: with a limit of 40, a 50-byte chunk fails
    // even if the stash already holds megabytes.
    if (size_ - start + static_cast<uint64_t>(got) > limit) return undo();
    if (digest) sha.update(buf.data(), static_cast<size_t>(got));
    if (!write_at_end(buf.data(), static_cast<size_t>(got))) return undo();
  }
  StashRange range{start, size_ - start};
  // The digest is written only when the whole append succeeded.
  if (digest) *digest = sha.finish();
  return range;
}

// The source is read under its own lock before this stash's lock is taken, so the two locks are
// never held together.
std::optional<StashRange> UndoStash::append_copy(const UndoStash& from, StashRange range) {
  auto bytes = from.read(range);
  if (!bytes) return std::nullopt;
  std::lock_guard lock(mutex_);
  const uint64_t start = size_;
  if (!write_at_end(bytes->data(), bytes->size())) {
    size_ = start;
    return std::nullopt;
  }
  return StashRange{start, bytes->size()};
}

core::Result<std::string> UndoStash::read(StashRange range) const {
  std::lock_guard lock(mutex_);
  // A range reaching past the bytes appended so far fails with the damaged-record text.
  if (range.offset + range.size > size_) return core::fail(std::string("撤销记录已损坏"));
  if (fd_ < 0) return memory_.substr(range.offset, range.size);
  std::string out(range.size, '\0');
  size_t done = 0;
  while (done < out.size()) {
    ssize_t got = pread_some(fd_, out.data() + done, out.size() - done, range.offset + done);
    if (got < 0) return core::fail(core::errno_text(errno));
    // End of file before the range is filled fails the same way.
    if (got == 0) return core::fail(std::string("撤销记录已损坏"));
    done += static_cast<size_t>(got);
  }
  return out;
}

uint64_t UndoStash::size() const {
  std::lock_guard lock(mutex_);
  return size_;
}

// The limit is checked before a chunk is hashed: a file of exactly `limit` bytes gets a digest,
// while `limit` + 1 bytes gets none.
std::optional<ContentDigest> digest_of(int fd, uint64_t limit) {
  core::DigestBuilder sha;
  uint64_t size = 0;
  std::vector<char> buf(kChunk);
  for (;;) {
    ssize_t got = read_some(fd, buf.data(), buf.size());
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    size += static_cast<uint64_t>(got);
    if (size > limit) return std::nullopt;
    sha.update(buf.data(), static_cast<size_t>(got));
  }
  return sha.finish();
}

}  // namespace assistant
