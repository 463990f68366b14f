/*
 * Reads minisign key and signature texts and checks signatures with libsodium.
 * parse_minisign_public_key yields the key id and the Ed25519 key. MinisignVerifier::start checks
 * the signature file's four lines, its algorithm tag and its key id, and sets up BLAKE2b-512
 * hashing for the pre-hashed form. update then takes the data in pieces, and finish checks the
 * data signature first and the global signature second. verify_minisign runs all three steps on
 * data held whole.
 */
#include "shell/gtk/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace shell::gtk {

namespace {

// Splits on LF and drops one trailing CR per line, so CRLF files parse the same. A final newline
// adds no empty entry, but blank lines inside the text stay as empty entries, so line positions
// keep their meaning.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

core::Result<std::string> base64_decode(std::string_view text) {
  text = trim(text);
  // Decoded Base64 is never longer than its text, so the text's length is a large enough buffer;
  // it is shrunk to the real length afterwards.
  std::string out(text.size(), '\0');
  size_t length = 0;
  // CR and LF are skipped inside the text; any other character that is not Base64 makes the decode
  // fail.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), "\r\n",
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return core::fail("invalid Base64 text");
  }
  out.resize(length);
  return out;
}

core::Result<MinisignKey> parse_minisign_public_key(std::string_view base64_text) {
  if (sodium_init() < 0) return core::fail("the signature library could not start");
  auto text = base64_decode(base64_text);
  if (!text) return core::fail("the update public key is not valid Base64");
  std::string_view key_line;
  for (auto line : lines_of(*text)) {
    // The first line that is neither the untrusted comment nor blank is taken as the key line, so
    // Base64 of the key line alone works too.
    if (line.starts_with("untrusted comment:") || trim(line).empty()) continue;
    key_line = trim(line);
    break;
  }
  auto raw = base64_decode(key_line);
  // The key blob is a two-byte algorithm tag, an 8-byte key id and a 32-byte key, 2 + 8 + 32 = 42
  // bytes, which matches the copies below.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return core::fail("the update public key is not a minisign public key");
  }
  MinisignKey key{};
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.public_key.data(), raw->data() + 10, 32);
  return key;
}

core::Result<MinisignVerifier> MinisignVerifier::start(const MinisignKey& key, std::string_view base64_signature) {
  if (sodium_init() < 0) return core::fail("the signature library could not start");
  auto text = base64_decode(base64_signature);
  if (!text) return core::fail("the update signature is not valid Base64");
  auto lines = lines_of(*text);
  // untrusted comment, signature, trusted comment, global signature
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with("trusted comment: ")) {
    return core::fail("the update signature is not a minisign signature");
  }
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // The signature line holds a tag (2), a key id (8) and an Ed25519 signature (64), 74 bytes in
  // all; the global signature is a bare 64-byte signature.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) {
    return core::fail("the update signature is not a minisign signature");
  }
  MinisignVerifier v;
  v.key_ = key;
  // The tag picks the form: "ED" means the BLAKE2b-512 digest was signed, and "Ed" means the raw
  // bytes were signed, which are kept whole in raw_ until finish.
  if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    v.prehashed_ = true;
  } else if (!((*sig)[0] == 'E' && (*sig)[1] == 'd')) {
    return core::fail("the update signature uses an unknown algorithm");
  }
  // A different key id fails here, before any data is read, with a clearer message than a failed
  // verification would give.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) {
    return core::fail("the update signature was made with another key");
  }
  std::memcpy(v.signature_.data(), sig->data() + 10, 64);
  std::memcpy(v.global_signature_.data(), global->data(), 64);
  v.trusted_comment_ = std::string(lines[2].substr(std::string_view("trusted comment: ").size()));
  // Hash state is set up only for the pre-hashed form, with no key and 64 bytes of output,
  // matching the digest finish computes.
  if (v.prehashed_) crypto_generichash_init(&v.hash_state_, nullptr, 0, 64);
  return v;
}

void MinisignVerifier::update(std::string_view piece) {
  if (prehashed_) {
    crypto_generichash_update(&hash_state_, reinterpret_cast<const unsigned char*>(piece.data()),
                              piece.size());
  } else {
    raw_.append(piece);
  }
}

core::Status MinisignVerifier::finish() {
  int bad;
  if (prehashed_) {
    std::array<uint8_t, 64> digest{};
    crypto_generichash_final(&hash_state_, digest.data(), digest.size());
    bad = crypto_sign_verify_detached(signature_.data(), digest.data(), digest.size(), key_.public_key.data());
  } else {
    bad = crypto_sign_verify_detached(signature_.data(), reinterpret_cast<const unsigned char*>(raw_.data()),
                                      raw_.size(), key_.public_key.data());
  }
  if (bad != 0) return core::fail("the update package's signature does not match the public key");
  // The global signature covers the 64 signature bytes followed by the trusted comment text, so an
  // edited comment fails even when the data signature holds.
  std::string global_message(reinterpret_cast<const char*>(signature_.data()), signature_.size());
  global_message += trusted_comment_;
  if (crypto_sign_verify_detached(global_signature_.data(),
                                  reinterpret_cast<const unsigned char*>(global_message.data()),
                                  global_message.size(), key_.public_key.data()) != 0) {
    return core::fail("the update signature's trusted comment does not match the public key");
  }
  return {};
}

core::Status verify_minisign(const MinisignKey& key, std::string_view base64_signature, std::string_view data) {
  auto verifier = MinisignVerifier::start(key, base64_signature);
  if (!verifier) return core::fail(verifier.error());
  verifier->update(data);
  return verifier->finish();
}

}  // namespace shell::gtk
