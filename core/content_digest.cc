/*
 * Computes SHA-256 through OpenSSL's EVP interface while counting the bytes fed in, so finish
 * gives both hash and length.
 */
#include "core/content_digest.h"

#include <openssl/evp.h>

namespace core {

// Holds the OpenSSL context behind the header's opaque pointer; the destructor frees it.
struct DigestBuilder::Context {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(md); }
};

DigestBuilder::DigestBuilder() : ctx_(std::make_unique<Context>()) { EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr); }

DigestBuilder::~DigestBuilder() = default;

void DigestBuilder::update(const char* data, size_t n) {
  EVP_DigestUpdate(ctx_->md, data, n);
  size_ += n;
}

ContentDigest DigestBuilder::finish() {
  ContentDigest out;
  // SHA-256 yields 32 bytes, exactly the size of out.hash.
  EVP_DigestFinal_ex(ctx_->md, out.hash.data(), nullptr);
  out.size = size_;
  return out;
}

ContentDigest digest_of_text(std::string_view text) {
  DigestBuilder builder;
  builder.update(text.data(), text.size());
  return builder.finish();
}

}  // namespace core
