#pragma once
// What every export shares: the file-name rule, a chapter body as plain text, and the
// extension rule for paths the caller chose.
#include <string>
#include <string_view>

namespace exporting {

// The title without the characters a file name cannot carry on common systems
// (/ \ : * ? " < > | and NUL), spaces turned into "_"; nothing else changes.
std::string sanitize_export_file_name(std::string_view title);

// A chapter body as plain text: bodies holding <p>, <h1> or <div> lose their tags and have six
// entities decoded; other bodies are read as Markdown and lose their line markers and emphasis.
std::string html_to_plain_text(std::string_view body);

// The path unchanged when it already ends with `extension` (given in lower case) in any letter
// case, else the path with the extension appended.
std::string ensure_file_extension(std::string_view path, std::string_view extension);

// Every occurrence of `from` replaced by `to`, left to right.
void replace_all(std::string& text, std::string_view from, std::string_view to);

}  // namespace exporting
