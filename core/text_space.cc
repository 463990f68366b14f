/*
 * Trims Unicode White_Space from either end of UTF-8 text, returning a view into the input: the
 * start is decoded forward and the end backward, one character at a time.
 */
#include "core/text_space.h"

#include "core/utf8.h"

#include <cstdint>

namespace core {

namespace {

// Length of the White_Space character that ends at `end`, or 0.
size_t space_before(std::string_view s, size_t end) {
  // Steps back at most four bytes, stopping at the first byte that is not a continuation byte.
  size_t start = end;
  while (start > 0 && end - start < 4) {
    --start;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
  }
  uint32_t cp;
  size_t len = decode_utf8_at(s, start, cp);
  // If the decoded character does not end exactly at end, nothing is trimmed there.
  return start + len == end && is_white_space(cp) ? len : 0;
}

}  // namespace

std::string_view trim_space_start(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    uint32_t cp;
    size_t len = decode_utf8_at(text, i, cp);
    if (!is_white_space(cp)) break;
    i += len;
  }
  return text.substr(i);
}

std::string_view trim_space(std::string_view text) { return trim_space_end(trim_space_start(text)); }

std::string_view trim_space_end(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    size_t len = space_before(text, end);
    if (len == 0) break;
    end -= len;
  }
  return text.substr(0, end);
}

}  // namespace core
