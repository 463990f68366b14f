#pragma once
// Cutting UTF-8 text for debug lines, and decoding a byte stream that arrives in pieces.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace assistant {

// The longest prefix of at most `max_bytes` that ends on a character boundary.
std::string_view cut_at_boundary(std::string_view text, size_t max_bytes);

// The number of characters of UTF-8 text, and its first `n` characters.
size_t char_count(std::string_view text);
std::string_view first_chars(std::string_view text, size_t n);

namespace utf8_detail {

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// At s[0]: a valid character of `valid` bytes, an invalid maximal subpart of `bad` bytes, or
// the valid start of a character whose remaining bytes are not there yet.
struct Step {
  int valid = 0;
  int bad = 0;
  bool incomplete = false;
};
Step step(const unsigned char* s, size_t n);

// True when the bytes are valid UTF-8 (vectorised).
bool is_valid(const unsigned char* s, size_t n);

// Count of bytes at the end that start a character whose other bytes have not arrived.
inline size_t unfinished_tail(const unsigned char* s, size_t n) {
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    unsigned char c = s[n - back];
    if ((c & 0xC0) == 0x80) continue;  // continuation: look further back
    size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 1;
    return len > back ? back : 0;
  }
  return 0;
}

// Appends the decodable part of [s, s+n) to `out`; returns the count of bytes at the end that
// start a character not finished yet.
template <class Out>
size_t decode_into(const unsigned char* s, size_t n, Out& out) {
  size_t i = 0;
  size_t run = 0;  // start of the current valid run
  while (i < n) {
    while (i + 8 <= n) {  // ASCII, eight bytes at a time
      uint64_t w;
      std::memcpy(&w, s + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    Step st = step(s + i, n - i);
    if (st.valid) {
      i += st.valid;
      continue;
    }
    out.append(reinterpret_cast<const char*>(s + run), i - run);
    if (st.incomplete) return n - i;
    out.append(kReplacement.data(), kReplacement.size());
    i += st.bad;
    run = i;
  }
  out.append(reinterpret_cast<const char*>(s + run), n - run);
  return 0;
}

}  // namespace utf8_detail

// Turns received pieces into UTF-8 text: invalid sequences become U+FFFD, and a character
// whose bytes are split between two pieces waits for the rest instead of being replaced.
// `Out` needs append(const char*, size_t).
class Utf8Stream {
 public:
  template <class Out>
  void decode(std::string_view bytes, Out& out) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size();
    // Finish a character carried over from the last piece first.
    while (pending_size_ > 0 && n > 0) {
      pending_[pending_size_++] = *s++;
      --n;
      std::string head;
      size_t left = utf8_detail::decode_into(pending_, pending_size_, head);
      out.append(head.data(), head.size());
      if (left > 0) std::memmove(pending_, pending_ + (pending_size_ - left), left);
      pending_size_ = left;
    }
    if (n == 0) return;
    // Usually the piece is valid text, perhaps cut inside its last character: one check.
    size_t tail = utf8_detail::unfinished_tail(s, n);
    if (utf8_detail::is_valid(s, n - tail)) {
      out.append(reinterpret_cast<const char*>(s), n - tail);
      std::memcpy(pending_, s + (n - tail), tail);
      pending_size_ = tail;
      return;
    }
    size_t left = utf8_detail::decode_into(s, n, out);
    if (left > 0) {
      std::memcpy(pending_, s + (n - left), left);
      pending_size_ = left;
    }
  }
  // The bytes of an unfinished character at the end of the stream, replaced.
  template <class Out>
  void finish(Out& out) {
    if (pending_size_ > 0) out.append(utf8_detail::kReplacement.data(), utf8_detail::kReplacement.size());
    pending_size_ = 0;
  }

 private:
  unsigned char pending_[4] = {};
  size_t pending_size_ = 0;
};

}  // namespace assistant
