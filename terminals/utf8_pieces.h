#pragma once
// Text that arrives in pieces (terminal reads, HTTP body pieces): a character whose bytes are
// split between two pieces is held back and joined to the next piece, never replaced.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace terminals {

// The length of `bytes` without a trailing character that has begun but not ended (its bytes
// so far are a valid start of a UTF-8 sequence). Invalid bytes are not held back.
size_t complete_utf8_length(std::string_view bytes);

// Decodes a stream piece by piece into UTF-8 text; invalid sequences become U+FFFD.
class Utf8PieceDecoder {
 public:
  // The text of everything complete so far; an unfinished last character waits for the next
  // piece. The view is valid until the next call (it may point into `piece`).
  std::string_view feed(std::string_view piece);
  // At the end of the stream: an unfinished character left over becomes U+FFFD.
  std::string finish();

 private:
  std::string carry_;
  std::string text_;
};

// Cuts valid UTF-8 text into consecutive parts of at most `limit` bytes, each ending on a
// character boundary (a cut inside a character moves back to its first byte).
std::vector<std::string_view> split_at_char_boundaries(std::string_view text, size_t limit);

// At most the first `limit` bytes of valid UTF-8 text, ending on a character boundary.
std::string_view utf8_prefix(std::string_view text, size_t limit);

}  // namespace terminals
