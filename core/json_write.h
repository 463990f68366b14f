#pragma once
// The two JSON forms of the program: compact for command answers and event payloads,
// pretty (two-space indent, no final line break) for the store's files.
#include <nlohmann/json.hpp>
#include <string>

namespace core {

using json = nlohmann::json;                // free-form values: keys in ascending byte order
using ojson = nlohmann::ordered_json;       // records: keys in declared order

std::string to_compact(const json& value);
std::string to_compact(const ojson& value);
std::string to_pretty(const json& value);
std::string to_pretty(const ojson& value);

// A JSON string literal for one text (used for text event payloads).
std::string quote(std::string_view text);
// The same literal, appended; false when the text was not UTF-8 throughout and bad bytes were
// written as replacement characters.
bool append_quoted(std::string& out, std::string_view text);
// The same literal for text known to be UTF-8 (only the escapes JSON requires; other bytes
// pass through unchecked), scanned sixteen bytes at a time: for long streamed texts.
void append_quoted_utf8(std::string& out, std::string_view text);

// Reserves room for at least `bytes` in `out`. A large buffer asks the system for huge pages:
// filling tens of megabytes of fresh memory page by page costs more than writing them.
void reserve_large_text(std::string& out, size_t bytes);

// Optional values become null, present ones their value.
template <class T>
ojson or_null(const std::optional<T>& v) {
  if (!v) return nullptr;
  return ojson(*v);
}

}  // namespace core
