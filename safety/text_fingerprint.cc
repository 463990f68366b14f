#include "safety/text_fingerprint.h"

#include <openssl/evp.h>

#include <cstdint>

#include <fmt/format.h>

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
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) fmt::format_to(std::back_inserter(hex), "{:02x}", digest[i]);
  return fmt::format("{}:{}", utf16_length(text), hex);
}

}  // namespace safety
