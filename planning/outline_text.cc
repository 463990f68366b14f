/*
 * Implements the outline text helpers. The three trims forward to core's Unicode white-space
 * trimmers, split_lines returns views into the caller's text, and the quoting functions write and
 * read the double-quoted value form. quote_value adds escapes that unquote_value removes, and
 * is_key_line and is_closed_quote both step over a backslash and the character after it, so an
 * escaped colon or quote never counts.
 */
#include "planning/outline_text.h"

#include "core/text_space.h"

#include <cstdint>

namespace planning {

std::string_view trim_start(std::string_view s) { return core::trim_space_start(s); }
std::string_view trim_end(std::string_view s) { return core::trim_space_end(s); }
std::string_view trim(std::string_view s) { return core::trim_space(s); }

// The views point into `text`, which must outlive them. Example: "a\r\nb\n" gives "a" and "b",
// "\n\n" gives two empty lines, and empty text gives none.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

std::string quote_value(std::string_view text) {
  std::string out = "\"";
  bool line_start = false;  // at the start of a line after the first
  bool later_line = false;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    // On the lines after the first, a colon or a leading "-" would read as a key line or as
    // the end of the front matter.
    else if (later_line && (c == ':' || (line_start && c == '-'))) (out += '\\') += c;
    else out += c;
    // line_start means the character just handled was a line feed. So "a\n-b:c" becomes a, line
    // feed, backslash-hyphen, b, backslash-colon, c, while a colon on the first line stays bare.
    line_start = c == '\n';
    later_line = later_line || line_start;
  }
  out += '"';
  return out;
}

bool is_key_line(std::string_view line) {
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\') {
      ++i;
      continue;
    }
    if (line[i] == ':') return true;
  }
  return false;
}

bool is_closed_quote(std::string_view s) {
  if (s.size() < 2 || s.front() != '"') return false;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
      continue;
    }
    if (s[i] == '"') return i + 1 == s.size();
  }
  return false;
}

std::string unquote_value(std::string_view s) {
  if (!is_closed_quote(s)) return std::string(strip_quotes(s));
  std::string out;
  // The loop stops before the closing quote, and the i + 2 < size test keeps an escape from
  // consuming that quote.
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    if (s[i] == '\\' && i + 2 < s.size() &&
        (s[i + 1] == '\\' || s[i + 1] == '"' || s[i + 1] == ':' || s[i + 1] == '-'))
      ++i;
    out += s[i];
  }
  return out;
}

}  // namespace planning
