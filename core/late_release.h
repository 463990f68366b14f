#pragma once
// Freeing a replaced or removed file off the caller's path. The last close of a file that no
// name holds any more frees its blocks, and where the file system trims freed blocks at once
// (mounted with online discard) that waits for the disk: a save that replaces four files would
// wait for four trims. Holding the old file open across the rename and closing it on a helper
// thread lets the save answer first; the space comes back moments later.
#include <filesystem>

namespace core {

// The regular file now at `path` (a link there is not followed), held open so that replacing
// or removing it does not free it yet; -1 when there is none or it cannot be opened.
int hold_file(const std::filesystem::path& path);

// Closes a descriptor from hold_file on the helper thread (at once when there is none or
// `fd` is -1).
void release_later(int fd);

}  // namespace core
