#pragma once
// The front end compiled into the executable: Brotli-compressed files, identical contents
// stored once, found through a perfect-hash table generated at build time from dist/ and the
// npm libraries merged beside it (web/).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace config {

struct AssetBlob {
  const unsigned char* data;
  size_t size;  // compressed bytes
};

// One slot of the perfect-hash table; an empty key marks a free slot (every key starts with "/").
struct AssetSlot {
  std::string_view key;
  uint32_t blob;
};

struct AssetTable {
  uint64_t seed = 0;
  std::span<const uint32_t> pilots;  // one per bucket
  std::span<const AssetSlot> slots;
  std::span<const AssetBlob> blobs;
  size_t key_count = 0;
};

// The table generated from dist/ (and the merged libraries) when the program is built.
const AssetTable& embedded_assets();

// The compressed entry for a key (with its leading "/"): one hash, one comparison.
const AssetBlob* find_asset(const AssetTable& table, std::string_view key);

// The decompressed bytes of an entry.
core::Result<std::string> decompress_asset(const AssetBlob& blob);

// Decodes %XX escapes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// The content type for a key, by its extension.
std::string_view content_type_for(std::string_view key);

struct ServedAsset {
  std::string key;  // the key that answered, after the fallbacks
  std::string bytes;
  std::string_view content_type;
};

// Answers a page request for a URL path (without query and fragment, still percent-encoded):
// the name itself, then name.html, then name/index.html, then /index.html.
core::Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view url_path);

}  // namespace config
