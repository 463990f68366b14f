#pragma once
// The planning database: one connection per command, opened with the program's fixed rules
// (read-write, create, URI names, no per-connection mutex, extended codes, 5000 ms busy wait).
#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "core/result.h"
#include "store/workspace_gate.h"

namespace planning {

class Database {
 public:
  explicit Database(sqlite3* handle) : handle_(handle) {}
  Database(sqlite3* handle, store::WorkspaceWriter workspace) : handle_(handle), workspace_(std::move(workspace)) {}
  Database(Database&& other) noexcept : handle_(other.handle_), workspace_(std::move(other.workspace_)) {
    other.handle_ = nullptr;
  }
  Database& operator=(Database&&) = delete;
  ~Database();

  sqlite3* handle() const { return handle_; }

  // Runs one or more statements without results.
  core::Status exec(const std::string& sql);

  // Closes now and reports the failure (the destructor ignores it).
  core::Status close();

  // SQLite's message for the connection's last failure.
  std::string last_error() const;

  // Rows changed by the last INSERT, UPDATE or DELETE of this connection.
  int64_t changes() const { return sqlite3_changes64(handle_); }

 private:
  sqlite3* handle_;
  // Held while the connection is open: a restore never swaps the database under it.
  store::WorkspaceWriter workspace_;
};

// SQLite's message for the connection's last failure; a damaged file (SQLite found it
// malformed or not a database) is named to the author instead.
std::string database_error(sqlite3* handle);

// Opens tandrel.db in the data root. A file whose header shows it damaged is refused with the
// text that names it, before SQLite could touch it.
core::Result<Database> open_database();
core::Result<Database> open_database_at(const std::string& path);

}  // namespace planning
