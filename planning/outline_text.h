#pragma once
// Text helpers of the outline workshop's file formats: Unicode white-space trimming, line
// splitting, and the double-quoted value form.
#include <string>
#include <string_view>
#include <vector>

namespace planning {

// Trims Unicode white space (the White_Space property) at both ends / at the start / at the end.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Splits at each line feed, dropping one carriage return at the end of each line; a final
// line feed does not start another line.
std::vector<std::string_view> split_lines(std::string_view text);

// Removes every double quote at either end.
std::string_view strip_quotes(std::string_view s);

// A double quote, the text with every backslash doubled and every double quote escaped, a
// double quote. Line feeds stay; on the lines after the first, colons and a leading "-" get a
// backslash too, so that no such line reads as a key line or as the end of the front matter.
std::string quote_value(std::string_view text);

// True when the line holds a colon without a backslash before it: a key line of its own.
bool is_key_line(std::string_view line);

// True when `s` is one whole quoted value as quote_value writes it.
bool is_closed_quote(std::string_view s);

// Reads a value: a closed quoted value is unescaped (a backslash before a backslash, a double
// quote, a colon or a hyphen), anything else loses the double quotes at either end.
std::string unquote_value(std::string_view s);

}  // namespace planning
