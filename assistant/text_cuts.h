#pragma once
// Cutting UTF-8 text for debug lines, and decoding a byte stream that arrives in pieces.
#include <cstddef>
#include <string>
#include <string_view>

namespace assistant {

// The longest prefix of at most `max_bytes` that ends on a character boundary.
std::string_view cut_at_boundary(std::string_view text, size_t max_bytes);

// Turns received pieces into UTF-8 text: invalid sequences become U+FFFD, and a character
// whose bytes are split between two pieces waits for the rest instead of being replaced.
class Utf8Stream {
 public:
  // Appends the decoded text of `bytes` to `out`.
  void decode(std::string_view bytes, std::string& out);
  // The bytes of an unfinished character at the end of the stream, replaced.
  void finish(std::string& out);

 private:
  char pending_[4] = {};
  size_t pending_size_ = 0;
};

}  // namespace assistant
