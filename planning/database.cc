/*
 * Opens SQLite connections to the planning database and turns their failures into text.
 * open_database_at takes the workspace writer before it checks the file header and opens the file,
 * so the writer is held from the check onward and then owned by the returned Database. Every
 * failure passes through named_if_damaged, which replaces SQLite's text only for a corrupt or
 * not-a-database code.
 */
#include "planning/database.h"

#include <fmt/format.h>

#include "store/database_file.h"
#include "store/paths.h"

namespace planning {

Database::~Database() {
  if (handle_) sqlite3_close_v2(handle_);
}

namespace {

std::string named_if_damaged(sqlite3* handle, int code, std::string message) {
  // Extended codes keep the primary code in their low byte, so SQLITE_CORRUPT_VTAB, for example,
  // still counts as corrupt.
  int primary = code & 0xff;
  if (!handle || (primary != SQLITE_CORRUPT && primary != SQLITE_NOTADB)) return message;
  const char* file = sqlite3_db_filename(handle, "main");
  return store::database_damaged_text(file ? file : "", message);
}

}  // namespace

std::string database_error(sqlite3* handle) {
  if (!handle) return "out of memory";
  return named_if_damaged(handle, sqlite3_extended_errcode(handle), sqlite3_errmsg(handle));
}

std::string Database::last_error() const { return database_error(handle_); }

core::Status Database::exec(const std::string& sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    // SQLite allocates the exec message, so it is freed once copied; when there is none, the
    // code's generic text is used.
    std::string text = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return core::fail(named_if_damaged(handle_, rc, std::move(text)));
  }
  return {};
}

core::Status Database::close() {
  if (!handle_) return {};
  // Unlike the destructor's close_v2, this fails while statements are still open, and the handle
  // stays set so the destructor can still release it.
  int rc = sqlite3_close(handle_);
  if (rc != SQLITE_OK) return core::fail(last_error());
  handle_ = nullptr;
  return {};
}

core::Result<Database> open_database_at(const std::string& path) {
  store::WorkspaceWriter workspace;
  if (auto st = store::check_database_file(path); !st) return core::fail(st.error());
  sqlite3* handle = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    // SQLite usually allocates a handle even when opening fails, so it is closed before returning.
    if (handle) sqlite3_close_v2(handle);
    return core::fail(fmt::format("{}: {}", text, path));
  }
  Database db(handle, std::move(workspace));
  // Extended codes are switched on here, which is why named_if_damaged masks them.
  sqlite3_extended_result_codes(handle, 1);
  sqlite3_busy_timeout(handle, 5000);
  return db;
}

core::Result<Database> open_database() { return open_database_at(store::database_path().string()); }

}  // namespace planning
