#pragma once
// Bytes the undo keeps of outline files, held outside the process's memory: an unnamed file in
// the per-user private temporary folder, gone when the last holder lets go (or the process
// ends). When no such file can be made, the bytes stay in memory. Files are compared by a
// digest of their bytes, so what a turn left is known without keeping it.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.h"
#include "core/content_digest.h"

namespace assistant {

using core::ContentDigest;

struct StashRange {
  uint64_t offset = 0;
  uint64_t size = 0;
};

class UndoStash {
 public:
  UndoStash();
  ~UndoStash();
  UndoStash(const UndoStash&) = delete;
  UndoStash& operator=(const UndoStash&) = delete;

  // Appends what `fd` reads to its end; with `digest`, hashes it on the way. More than
  // `limit` bytes, or a read error, appends nothing and answers none.
  std::optional<StashRange> append_from(int fd, uint64_t limit, ContentDigest* digest);
  // Appends a range of another stash.
  std::optional<StashRange> append_copy(const UndoStash& from, StashRange range);
  core::Result<std::string> read(StashRange range) const;
  // Bytes appended so far.
  uint64_t size() const;

 private:
  bool write_at_end(const char* data, size_t n);

  mutable std::mutex mutex_;
  int fd_ = -1;
  std::string memory_;  // used when no file could be made
  uint64_t size_ = 0;
};

// The digest of what `fd` reads to its end; none on a read error or past `limit` bytes.
std::optional<ContentDigest> digest_of(int fd, uint64_t limit);

}  // namespace assistant
