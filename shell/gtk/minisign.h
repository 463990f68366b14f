#pragma once
// Checks minisign signatures (Ed25519 over the file, or over its BLAKE2b-512 digest for the
// pre-hashed form), as update packages are signed. Keys and signatures arrive as Base64 of the
// minisign text files.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <sodium.h>

#include "core/result.h"

namespace shell::gtk {

struct MinisignKey {
  std::array<uint8_t, 8> key_id;
  std::array<uint8_t, 32> public_key;
};

// From Base64 of the two-line public-key text (or of the key line alone).
core::Result<MinisignKey> parse_minisign_public_key(std::string_view base64_text);

// Verifies the data against Base64 of a signature file; also checks the trusted comment's
// global signature.
core::Status verify_minisign(const MinisignKey& key, std::string_view base64_signature, std::string_view data);

// Streaming form for large files: the signature is parsed first, the file hashed in pieces.
class MinisignVerifier {
 public:
  static core::Result<MinisignVerifier> start(const MinisignKey& key, std::string_view base64_signature);
  void update(std::string_view piece);
  core::Status finish();

 private:
  MinisignVerifier() = default;
  MinisignKey key_{};
  bool prehashed_ = false;
  std::string raw_;  // legacy form signs the whole file
  crypto_generichash_state hash_state_{};
  std::array<uint8_t, 64> signature_{};
  std::array<uint8_t, 64> global_signature_{};
  std::string trusted_comment_;
};

core::Result<std::string> base64_decode(std::string_view text);

}  // namespace shell::gtk
