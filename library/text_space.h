#pragma once
// Unicode white space (the White_Space property) for trimming user texts.
#include <string_view>

namespace library {

// Removes White_Space characters from both ends.
std::string_view trim_space(std::string_view text);
std::string_view trim_space_start(std::string_view text);

// True when the text holds nothing but White_Space characters.
inline bool is_blank(std::string_view text) { return trim_space(text).empty(); }

}  // namespace library
