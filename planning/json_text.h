#pragma once
// Writing JSON text directly, for answers too large to build as a value first. The output is
// byte for byte what the compact writer gives for the same value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace planning {

// A JSON string literal of UTF-8 text (only the escapes JSON requires).
void append_json_string(std::string& out, std::string_view text);
void append_json_string(std::string& out, const std::optional<std::string_view>& text);  // null when absent

}  // namespace planning
