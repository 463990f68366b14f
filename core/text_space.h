#pragma once
// Unicode white space (the White_Space property): the word counter's "\s" and the trimming
// of user texts.
#include <cstdint>
#include <string_view>

namespace core {

inline bool is_white_space(uint32_t cp) {
  if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  if (cp < 0x85) return false;
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
         cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Removes White_Space characters from both ends, from the start, or from the end.
std::string_view trim_space(std::string_view text);
std::string_view trim_space_start(std::string_view text);
std::string_view trim_space_end(std::string_view text);

// True when the text holds nothing but White_Space characters.
inline bool is_blank(std::string_view text) { return trim_space_start(text).empty(); }

}  // namespace core
