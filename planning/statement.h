#pragma once
// One prepared statement of a command's connection: positional "?" parameters, stepping, and
// column readers that refuse a stored value of the wrong kind with the database layer's texts
// ("Invalid column type {} at index: {}, name: {}", "Integer {} out of range at index {}",
// "Conversion error from type {} at index: {}, {}").
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "planning/database.h"

namespace planning {

class Statement {
 public:
  Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  static core::Result<Statement> prepare(const Database& db, std::string_view sql);

  // Parameters are numbered from 1.
  core::Status bind(int index, std::string_view text);
  core::Status bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  core::Status bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  core::Status bind(int index, const std::optional<std::string>& text);
  core::Status bind(int index, int64_t value);
  core::Status bind_null(int index);

  // True when a row is ready, false when the statement is done.
  core::Result<bool> step();
  // Steps a statement that gives no rows to its end.
  core::Status run();
  // Makes the statement ready to run again with new bindings.
  void reset() { sqlite3_reset(stmt_); }

  core::Result<std::string> text(int column) const;
  // The same without a copy; valid until the next step, reset or the statement's end.
  core::Result<std::string_view> text_view(int column) const;
  // Absent for NULL.
  core::Result<std::optional<std::string_view>> optional_text_view(int column) const;
  core::Result<std::optional<std::string>> optional_text(int column) const;
  core::Result<int64_t> int64(int column) const;
  core::Result<int32_t> int32(int column) const;

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  core::Status check_bind(int rc);
  std::string wrong_type(int column) const;

  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// Binds every value in order, starting at parameter 1.
template <class... V>
core::Status bind_all(Statement& stmt, const V&... values) {
  int index = 0;
  core::Status status;
  ((status = status ? stmt.bind(++index, values) : status), ...);
  return status;
}

// Prepares, binds and runs one statement that gives no rows.
template <class... V>
core::Status execute(const Database& db, std::string_view sql, const V&... values) {
  auto stmt = Statement::prepare(db, sql);
  if (!stmt) return core::fail(stmt.error());
  if (auto st = bind_all(*stmt, values...); !st) return st;
  return stmt->run();
}

// The same for an UPDATE or DELETE of one row by its id: a row that is gone (deleted, or lost
// with a restore while the front end still showed it) answers `not_found`, never success.
template <class... V>
core::Status execute_on_row(const Database& db, std::string_view not_found, std::string_view sql, const V&... values) {
  if (auto st = execute(db, sql, values...); !st) return st;
  if (db.changes() == 0) return core::fail(std::string(not_found));
  return {};
}

}  // namespace planning
