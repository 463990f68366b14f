#include "safety/text_fingerprint.h"

#include <cstdint>

#include <fmt/format.h>

#include "core/files.h"

namespace safety {

namespace {

// Two 32-bit multiply-xor lanes over the code units, mixed at the end (the same arithmetic as
// the page's Math.imul version).
struct Hash {
  uint32_t h1 = 0xdeadbeefu;
  uint32_t h2 = 0x41c6ce57u;
  uint64_t units = 0;
  void add(uint32_t unit) {
    h1 = (h1 ^ unit) * 2654435761u;
    h2 = (h2 ^ unit) * 1597334677u;
    ++units;
  }
  std::string finish() {
    uint32_t a = (h1 ^ (h1 >> 16)) * 2246822507u;
    a ^= (h2 ^ (h2 >> 13)) * 3266489909u;
    uint32_t b = (h2 ^ (h2 >> 16)) * 2246822507u;
    b ^= (a ^ (a >> 13)) * 3266489909u;
    return fmt::format("{}:{:08x}{:08x}", units, b, a);
  }
};

}  // namespace

std::optional<std::string> text_fingerprint(std::string_view text) {
  if (!core::is_valid_utf8(text)) return std::nullopt;
  Hash hash;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = s[i];
    uint32_t cp;
    size_t len;
    if (c < 0x80) { cp = c; len = 1; }
    else if (c < 0xE0) { cp = c & 0x1Fu; len = 2; }
    else if (c < 0xF0) { cp = c & 0x0Fu; len = 3; }
    else { cp = c & 0x07u; len = 4; }
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (s[i + k] & 0x3Fu);
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      hash.add(0xD800u + (cp >> 10));
      hash.add(0xDC00u + (cp & 0x3FFu));
    } else {
      hash.add(cp);
    }
  }
  return hash.finish();
}

}  // namespace safety
