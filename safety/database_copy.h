#pragma once
// Copying the planning database into a backup while it may be written: through SQLite's own
// backup, which reads one consistent state under a read lock, never the journal beside it.
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace safety {

namespace fs = std::filesystem;

// The database's file and those SQLite keeps beside it while it writes (a backup never copies
// these, only what copy_database makes).
std::vector<std::string> database_files(const std::string& database_name);

// Copies the database at `source` to `target` (a new file). A source that is missing is left
// out; a link is copied as a link; a file SQLite cannot read as a database (damaged) is copied
// byte for byte, so a damaged database never stops a backup. Errors name the file.
core::Status copy_database(const fs::path& source, const fs::path& target);

}  // namespace safety
