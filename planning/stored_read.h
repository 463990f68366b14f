#pragma once
// Reading a file already in the workshop folder the way a save must: telling a file that is
// damaged for good (the load names it and a save keeps it) from a read that failed only this
// time (an I/O error, no memory or descriptors), which must end the save with nothing changed,
// never be taken for a damaged file.
#include <filesystem>
#include <string>

#include "core/result.h"

namespace planning {

struct StoredRead {
  enum class State { kMissing, kDamaged, kBytes } state = State::kMissing;
  std::string bytes;  // kBytes: the whole file
};

// The file's bytes; kMissing when there is no such file; kDamaged when it is no regular file
// (a pipe, a folder) or the system refuses it for good (no permission, a link loop). Any other
// failure is an error naming the file.
core::Result<StoredRead> read_stored_file(const std::filesystem::path& path);

// Whether the path names a regular file (links followed): false when it is missing, is of
// another kind or cannot be reached for good; an error when its status could not be read this
// time.
core::Result<bool> stored_regular_file(const std::filesystem::path& path);

}  // namespace planning
