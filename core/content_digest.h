#pragma once
// SHA-256 and length of a file's bytes: what tells two states of a file apart without keeping
// either (the workshop save's record of what it wrote, the assistant's undo, a draft's base).
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace core {

struct ContentDigest {
  std::array<unsigned char, 32> hash{};
  uint64_t size = 0;
  bool operator==(const ContentDigest&) const = default;
};

// Takes the bytes in pieces.
class DigestBuilder {
 public:
  DigestBuilder();
  ~DigestBuilder();
  DigestBuilder(const DigestBuilder&) = delete;
  DigestBuilder& operator=(const DigestBuilder&) = delete;
  void update(const char* data, size_t n);
  ContentDigest finish();

 private:
  struct Context;
  std::unique_ptr<Context> ctx_;
  uint64_t size_ = 0;
};

ContentDigest digest_of_text(std::string_view text);

}  // namespace core
