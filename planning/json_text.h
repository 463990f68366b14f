#pragma once
// Writing JSON text directly, for answers too large to build as a value first. The output is
// byte for byte what the compact writer gives for the same value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace planning {

// The JSON string literal of UTF-8 text (core::append_quoted_utf8), or null when absent.
void append_json_string(std::string& out, const std::optional<std::string_view>& text);

}  // namespace planning
