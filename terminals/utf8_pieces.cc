#include "terminals/utf8_pieces.h"

#include <cstdint>

#include "core/files.h"
#include "terminals/text.h"

namespace terminals {

namespace {

bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// The length of the sequence a lead byte starts, and the allowed range of its second byte;
// 0 for a byte that starts no sequence.
size_t sequence_length(uint8_t lead, uint8_t& lo, uint8_t& hi) {
  lo = 0x80;
  hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
    return 4;
  }
  return 0;
}

}  // namespace

size_t complete_utf8_length(std::string_view bytes) {
  size_t n = bytes.size();
  // A started character has at most three bytes so far: its lead and up to two continuations.
  size_t back = 0;
  while (back < 3 && back < n && is_continuation(static_cast<uint8_t>(bytes[n - 1 - back]))) ++back;
  if (back == n) return n;
  size_t start = n - 1 - back;
  uint8_t lo, hi;
  size_t need = sequence_length(static_cast<uint8_t>(bytes[start]), lo, hi);
  size_t have = back + 1;
  if (need == 0 || have >= need) return n;
  if (have >= 2) {
    auto second = static_cast<uint8_t>(bytes[start + 1]);
    if (second < lo || second > hi) return n;  // already invalid: nothing to wait for
  }
  return start;
}

std::string_view Utf8PieceDecoder::feed(std::string_view piece) {
  std::string_view bytes = piece;
  if (!carry_.empty()) {
    text_ = carry_;
    text_.append(piece);
    bytes = text_;
  }
  size_t complete = complete_utf8_length(bytes);
  std::string_view whole = bytes.substr(0, complete);
  std::string rest(bytes.substr(complete));
  // Nearly every piece is valid already and passes through without a copy.
  if (!core::is_valid_utf8(whole)) {
    text_ = to_utf8_lossy(whole);
    whole = text_;
  }
  carry_ = std::move(rest);
  return whole;
}

std::string Utf8PieceDecoder::finish() {
  std::string text = to_utf8_lossy(carry_);
  carry_.clear();
  return text;
}

std::string_view utf8_prefix(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && is_continuation(static_cast<uint8_t>(text[end]))) --end;
  return text.substr(0, end);
}

std::vector<std::string_view> split_at_char_boundaries(std::string_view text, size_t limit) {
  std::vector<std::string_view> parts;
  while (!text.empty()) {
    std::string_view part = utf8_prefix(text, limit);
    if (part.empty()) part = text.substr(0, limit);  // a limit below one character's length
    parts.push_back(part);
    text.remove_prefix(part.size());
  }
  return parts;
}

}  // namespace terminals
