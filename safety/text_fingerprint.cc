#include "safety/text_fingerprint.h"

#include <cstdint>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/content_digest.h"
#include "core/files.h"

namespace safety {

namespace {

// The text's length as the page counts it: a character of four UTF-8 bytes is two code units,
// any other one. The text is valid UTF-8, so counting lead bytes is enough.
uint64_t utf16_length(std::string_view text) {
  uint64_t units = 0;
  for (unsigned char c : text) units += static_cast<uint64_t>((c & 0xC0) != 0x80) + static_cast<uint64_t>(c >= 0xF0);
  return units;
}

}  // namespace

std::optional<std::string> text_fingerprint(std::string_view text) {
  if (!core::is_valid_utf8(text)) return std::nullopt;
  const core::ContentDigest digest = core::digest_of_text(text);
  return fmt::format("{}:{:02x}", utf16_length(text), fmt::join(digest.hash, ""));
}

}  // namespace safety
