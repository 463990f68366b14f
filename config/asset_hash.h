#pragma once
// The hash shared by the asset tool (which builds the perfect-hash table at build time) and the
// lookup at run time: one FNV-1a pass over the key, then a cheap per-bucket displacement.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace config {

constexpr uint64_t asset_mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

constexpr uint64_t asset_key_hash(std::string_view key, uint64_t seed) {
  uint64_t h = 0xcbf29ce484222325ULL ^ seed;
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return asset_mix(h);
}

constexpr size_t asset_bucket(uint64_t hash, size_t buckets) { return static_cast<size_t>((hash >> 32) % buckets); }

constexpr size_t asset_slot(uint64_t hash, uint32_t pilot, size_t slots) {
  return static_cast<size_t>(asset_mix(hash ^ (static_cast<uint64_t>(pilot) * 0x9E3779B97F4A7C15ULL)) % slots);
}

}  // namespace config
