#include "assistant/text_cuts.h"

#include <cstdint>
#include <cstring>

namespace assistant {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid character starting at s[0] (1-4), 0 when the sequence is invalid at
// its maximal subpart `bad` (>= 1), or -1 when it is a valid but unfinished start.
struct Step {
  int valid = 0;
  int bad = 0;
  bool incomplete = false;
};

Step step(const unsigned char* s, size_t n) {
  unsigned char c = s[0];
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c < 0x80) return {1, 0, false};
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {0, 1, false};
  }
  for (int i = 1; i <= need; ++i) {
    if (static_cast<size_t>(i) >= n) return {0, 0, true};
    unsigned char b = s[i];
    if (b < lo || b > hi) return {0, i, false};
    lo = 0x80;
    hi = 0xBF;
  }
  return {need + 1, 0, false};
}

// Decodes as much of [s, s+n) as is complete; returns the count of bytes left unfinished.
size_t decode_into(const unsigned char* s, size_t n, std::string& out) {
  size_t i = 0;
  size_t run = 0;  // start of the current valid run
  while (i < n) {
    // ASCII fast path, eight bytes at a time.
    while (i + 8 <= n) {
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
    out.append(kReplacement);
    i += st.bad;
    run = i;
  }
  out.append(reinterpret_cast<const char*>(s + run), n - run);
  return 0;
}

}  // namespace

std::string_view cut_at_boundary(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

void Utf8Stream::decode(std::string_view bytes, std::string& out) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  // Finish a character carried over from the last piece first.
  while (pending_size_ > 0 && n > 0) {
    pending_[pending_size_++] = static_cast<char>(*s);
    ++s;
    --n;
    std::string head;
    size_t left = decode_into(reinterpret_cast<const unsigned char*>(pending_), pending_size_, head);
    if (left == pending_size_ && pending_size_ < 4) continue;  // still unfinished
    if (left > 0) {
      // The carried bytes ended in a new unfinished start: keep only those.
      out.append(head);
      std::memmove(pending_, pending_ + (pending_size_ - left), left);
      pending_size_ = left;
      continue;
    }
    out.append(head);
    pending_size_ = 0;
  }
  if (n == 0) return;
  size_t left = decode_into(s, n, out);
  if (left > 0) {
    std::memcpy(pending_, s + (n - left), left);
    pending_size_ = left;
  }
}

void Utf8Stream::finish(std::string& out) {
  if (pending_size_ > 0) out.append(kReplacement);
  pending_size_ = 0;
}

}  // namespace assistant
