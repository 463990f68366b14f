#pragma once
// Whether the planning database file can be handed to SQLite at all. A file cut short or
// overwritten with something else is named to the author instead: the rest of the workspace
// goes on working, and nothing opens (and so nothing rewrites) the damaged file until a
// restore puts a good one in its place.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace store {

// The author's text for a damaged database file: it names the file and carries the detail
// (SQLite's own words, such as "file is not a database").
std::string database_damaged_text(const std::filesystem::path& path, std::string_view detail);

// Whether an error text is the one above.
bool is_database_damaged_text(std::string_view text);

// Checks the file's header against its size: a missing or empty file is fine (SQLite makes a
// new database), a file that is not a regular file or not an SQLite file, or that is shorter
// than its header says, fails with database_damaged_text. A file with a hot journal beside it
// is left to SQLite, whose rollback sets it right.
core::Status check_database_file(const std::filesystem::path& path);

}  // namespace store
