#pragma once
// One process per data root: the application and the command driver each hold an exclusive
// lock on a file in the data root for as long as they run, so two writers never interleave
// their read-modify-write cycles of the same books.
#include <string>

#include "core/result.h"

namespace store {

// The lock file's name inside the data root.
inline constexpr char kDataRootLockName[] = ".tandrel.lock";

// Takes the lock for the rest of the process (the descriptor is never closed and not passed
// on to children). Fails with a Chinese message naming the folder when another process holds
// it, or with the system's text when the lock file cannot be opened. Creates the data root
// when it is missing.
core::Status hold_data_root_lock();

}  // namespace store
