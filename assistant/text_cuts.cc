/*
 * Implements the UTF-8 helpers declared in text_cuts.h: the per-character check that Utf8Stream
 * falls back to, a vectorised validity check from simdjson, and cutting or counting text by
 * characters.
 */
#include "assistant/text_cuts.h"

#include <simdjson.h>

#include "core/utf8.h"

namespace assistant {

namespace utf8_detail {

// The narrowed ranges for the byte after E0, ED, F0 and F4 reject overlong forms, surrogates and
// values past U+10FFFF. Example: E4 B8 41 gives bad = 2, the maximal subpart, while E4 B8 at the
// end of the bytes gives incomplete.
Step step(const unsigned char* s, size_t n) {
  unsigned char c = s[0];
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c < 0x80) return {1, 0, false};
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {0, 1, false};
  }
  for (int i = 1; i <= need; ++i) {
    if (static_cast<size_t>(i) >= n) return {0, 0, true};
    unsigned char b = s[i];
    if (b < lo || b > hi) return {0, i, false};
    lo = 0x80;
    hi = 0xBF;
  }
  return {need + 1, 0, false};
}

bool is_valid(const unsigned char* s, size_t n) {
  return simdjson::validate_utf8(reinterpret_cast<const char*>(s), n);
}

}  // namespace utf8_detail

std::string_view cut_at_boundary(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

size_t char_count(std::string_view text) {
  size_t count = 0;
  uint32_t cp;
  for (size_t i = 0; i < text.size(); i += core::decode_utf8_at(text, i, cp)) ++count;
  return count;
}

std::string_view first_chars(std::string_view text, size_t n) {
  size_t end = 0;
  uint32_t cp;
  for (size_t count = 0; end < text.size() && count < n; ++count) end += core::decode_utf8_at(text, end, cp);
  return text.substr(0, end);
}

}  // namespace assistant
