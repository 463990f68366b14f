/*
 * Wraps a sqlite3_stmt. prepare compiles one statement on a borrowed connection, bind and step
 * drive it, and the destructor finalizes it, so each Statement owns its handle while the
 * connection must outlive it. Column readers check SQLite's stored type before reading instead of
 * letting SQLite convert, and utf8_error builds the message for text that fails UTF-8 validation.
 */
#include "planning/statement.h"

#include <fmt/format.h>

#include <limits>

#include "core/files.h"

namespace planning {

namespace {

// SQLITE_FLOAT is named Real, and the default case covers SQLITE_BLOB.
const char* type_name(int type) {
  switch (type) {
    case SQLITE_NULL: return "Null";
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    default: return "Blob";
  }
}

// The decoder's text for bytes that are not UTF-8: where the valid prefix ends and how long
// the bad sequence is (or that the text ends inside a sequence).
std::string utf8_error(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    // Lead bytes C2–DF, E0–EF and F0–F4 start sequences of 2, 3 and 4 bytes. Any other byte of
    // 0x80 or more, such as a stray continuation byte or C0, is reported as a bad sequence of 1
    // byte.
    size_t width = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (width == 0) return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    for (size_t k = 1; k < width; ++k) {
      if (i + k >= n) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      unsigned char b = p[i + k];
      unsigned char lo = 0x80, hi = 0xBF;
      // Only the second byte has narrower ranges: after E0 it must be at least A0 and after F0 at
      // least 90 (no overlong forms), after ED at most 9F (no surrogates), and after F4 at most 8F
      // (nothing above U+10FFFF).
      if (k == 1) {
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
      }
      // k counts the bytes accepted so far. Example: 'a','b',E2,28 reports a sequence of 1 bytes
      // from index 2, while 'a','b',E2,82 runs out of bytes and reports an incomplete sequence
      // from index 2.
      if (b < lo || b > hi) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", k, i);
    }
    i += width;
  }
  // Reached only when the scan finds no fault.
  return "invalid utf-8";
}

}  // namespace

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

core::Result<Statement> Statement::prepare(const Database& db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The explicit byte length means sql need not end in a NUL. Only the first statement in sql is
  // compiled.
  int rc = sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt) sqlite3_finalize(stmt);
    return core::fail(db.last_error());
  }
  return Statement(db.handle(), stmt);
}

core::Status Statement::check_bind(int rc) {
  if (rc == SQLITE_OK) return {};
  return core::fail(sqlite3_errmsg(db_));
}

core::Status Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end right after the call.
  return check_bind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

core::Status Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

core::Status Statement::bind(int index, int64_t value) { return check_bind(sqlite3_bind_int64(stmt_, index, value)); }

core::Status Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

core::Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return core::fail(database_error(db_));
}

core::Status Statement::run() {
  while (true) {
    auto more = step();
    if (!more) return core::fail(more.error());
    if (!*more) return {};
  }
}

std::string Statement::wrong_type(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return fmt::format("Invalid column type {} at index: {}, name: {}", type_name(sqlite3_column_type(stmt_, column)),
                     column, name ? name : "");
}

core::Result<std::string_view> Statement::text_view(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return core::fail(wrong_type(column));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // sqlite3_column_bytes is called after sqlite3_column_text, so the length fits the text just
  // fetched. A null pointer is read as empty text.
  std::string_view value(data ? data : "", static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
  if (!core::is_valid_utf8(value))
    return core::fail(fmt::format("Conversion error from type Text at index: {}, {}", column, utf8_error(value)));
  return value;
}

core::Result<std::optional<std::string_view>> Statement::optional_text_view(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<std::string_view>();
  auto value = text_view(column);
  if (!value) return core::fail(value.error());
  return std::optional<std::string_view>(*value);
}

core::Result<std::string> Statement::text(int column) const {
  auto value = text_view(column);
  if (!value) return core::fail(value.error());
  return std::string(*value);
}

core::Result<std::optional<std::string>> Statement::optional_text(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<std::string>();
  auto value = text(column);
  if (!value) return core::fail(value.error());
  return std::optional<std::string>(std::move(*value));
}

core::Result<int64_t> Statement::int64(int column) const {
  // Only a stored INTEGER passes; a REAL, or TEXT that looks numeric, gives the wrong-type error.
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return core::fail(wrong_type(column));
  return static_cast<int64_t>(sqlite3_column_int64(stmt_, column));
}

core::Result<int32_t> Statement::int32(int column) const {
  auto value = int64(column);
  if (!value) return value;
  // Example: a stored 3000000000 in column 2 fails with "Integer 3000000000 out of range at index
  // 2".
  if (*value < std::numeric_limits<int32_t>::min() || *value > std::numeric_limits<int32_t>::max())
    return core::fail(fmt::format("Integer {} out of range at index {}", *value, column));
  return static_cast<int32_t>(*value);
}

}  // namespace planning
