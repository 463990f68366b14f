/*
 * Answers front-end URL paths from a build-time perfect-hash table of Brotli-compressed blobs.
 * serve_asset percent-decodes the path, tries candidate keys through find_asset, and decompresses
 * the first hit with decompress_asset. It then names a content type from the matched key's
 * extension.
 */
#include "config/embedded_assets.h"

#include <brotli/decode.h>

#include <array>

#include "config/asset_hash.h"

namespace config {

const AssetBlob* find_asset(const AssetTable& table, std::string_view key) {
  // An empty table returns nullptr before any modulo by zero.
  if (table.slots.empty() || table.pilots.empty()) return nullptr;
  uint64_t h = asset_key_hash(key, table.seed);
  // The key's bucket picks a pilot, and the pilot displaces the hash into exactly one slot. A key
  // outside the table still lands somewhere, so only the key comparison below rejects it.
  uint32_t pilot = table.pilots[asset_bucket(h, table.pilots.size())];
  const AssetSlot& slot = table.slots[asset_slot(h, pilot, table.slots.size())];
  if (slot.key.empty() || slot.key != key) return nullptr;
  return &table.blobs[slot.blob];
}

core::Result<std::string> decompress_asset(const AssetBlob& blob) {
  std::string out;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return core::fail("failed to create the Brotli decoder");
  size_t available_in = blob.size;
  const uint8_t* next_in = blob.data;
  // Output is drained in 64 KiB chunks while the decoder asks for more room. Input that runs out
  // before the stream ends leaves the loop with NEEDS_MORE_INPUT and is reported as corrupt.
  std::array<uint8_t, 64 * 1024> buffer;
  BrotliDecoderResult result;
  do {
    size_t available_out = buffer.size();
    uint8_t* next_out = buffer.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return core::fail("corrupt embedded asset");
  return out;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape needs two characters after the '%'. Escapes that are not hex, like "%zz", are
    // copied literally. "%2F" decodes to '/'.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Uses the extension after the last dot of the last path segment, lowercased and looked up in the
// table in order. "a.tar.GZ" gives application/gzip, and a name with no dot is octet-stream.
std::string_view content_type_for(std::string_view key) {
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr Entry kTypes[] = {
      {"html", "text/html"},        {"htm", "text/html"},         {"js", "text/javascript"},
      {"mjs", "text/javascript"},   {"css", "text/css"},          {"json", "application/json"},
      {"map", "application/json"},  {"svg", "image/svg+xml"},     {"png", "image/png"},
      {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
      {"webp", "image/webp"},       {"ico", "image/x-icon"},      {"woff2", "font/woff2"},
      {"woff", "font/woff"},        {"ttf", "font/ttf"},          {"otf", "font/otf"},
      {"md", "text/markdown"},      {"txt", "text/plain"},        {"xml", "application/xml"},
      {"xsd", "application/xml"},   {"py", "text/x-python"},      {"sh", "application/x-sh"},
      {"pdf", "application/pdf"},   {"gz", "application/gzip"},   {"wasm", "application/wasm"},
      {"skill", "application/zip"},
  };
  size_t slash = key.rfind('/');
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const auto& e : kTypes)
    if (e.ext == ext) return e.type;
  return "application/octet-stream";
}

core::Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view url_path) {
  std::string path = percent_decode(url_path);
  // Strips one leading slash, so "/" gives an empty name and tries "/", "/.html", "//index.html"
  // and then "/index.html".
  std::string name = path.empty() ? std::string("index.html") : path.substr(path[0] == '/' ? 1 : 0);
  // Candidates are tried in order. The final "/index.html" makes any unknown path serve the entry
  // page, so "asset not found" comes back only when that page is absent.
  for (std::string key : {"/" + name, "/" + name + ".html", "/" + name + "/index.html", std::string("/index.html")}) {
    const AssetBlob* blob = find_asset(table, key);
    if (!blob) continue;
    auto bytes = decompress_asset(*blob);
    // A decompression failure is returned at once rather than falling through to the next
    // candidate.
    if (!bytes) return core::fail(bytes.error());
    std::string_view type = content_type_for(key);
    return ServedAsset{std::move(key), std::move(*bytes), type};
  }
  return core::fail("asset not found: " + path);
}

}  // namespace config
