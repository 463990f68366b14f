/*
 * Turns raw terminal bytes into plain text. next_char decodes one UTF-8 character at a time, and
 * both public functions walk the bytes with it. to_utf8_lossy just re-encodes each character,
 * while clean_terminal_output feeds each one to a Cleaner. The Cleaner is a state machine over
 * State: anywhere() first handles the controls that act in every state, then the current state
 * decides whether the character is printed, starts or ends a sequence, or is dropped.
 */
#include "terminals/text.h"

#include "core/utf8.h"

#include <cstdint>

namespace terminals {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one character at `i`, advancing past it; an invalid sequence (its maximal valid
// prefix) becomes U+FFFD.
char32_t next_char(std::string_view s, size_t& i) {
  // Reads bytes as unsigned so that the comparisons against 0x80 and above work.
  auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t b = byte(i);
  if (b < 0x80) {
    ++i;
    return b;
  }
  // need counts the continuation bytes; lo and hi bound only the first one, narrowed after E0, ED,
  // F0 and F4 to rule out overlong forms, surrogates and values past U+10FFFF.
  size_t need;
  uint8_t lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    cp = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte, C0 or C1, or F5..FF each become one U+FFFD, and only that one
    // byte is skipped.
    ++i;
    return kReplacement;
  }
  ++i;
  // Example: for E2 82 41, E2 needs two continuations and 82 is accepted, but 41 is out of range.
  // One U+FFFD is answered with i left on 41, which then decodes as 'A'.
  for (size_t k = 0; k < need; ++k) {
    // A sequence cut off by the end of the input gives one U+FFFD for all the bytes read so far.
    if (i >= s.size()) return kReplacement;
    uint8_t c = byte(i);
    uint8_t min = k == 0 ? lo : 0x80, max = k == 0 ? hi : 0xBF;
    if (c < min || c > max) return kReplacement;  // the byte starts the next character
    cp = (cp << 6) | (c & 0x3F);
    ++i;
  }
  return cp;
}


enum class State {
  Ground,
  Escape,
  EscapeIntermediate,
  CsiEntry,
  CsiParam,
  CsiIntermediate,
  CsiIgnore,
  DcsEntry,
  DcsParam,
  DcsIntermediate,
  DcsPassthrough,
  DcsIgnore,
  OscString,
  SosPmApcString,
};

// The parser's state and the text it keeps: only print and the execution of a line feed
// produce output, so dispatch, collect and string actions are all "do nothing".
class Cleaner {
 public:
  void feed(char32_t c) {
    // Checked before the state: CAN, SUB, ESC and the C1 controls act the same in every state,
    // inside strings too.
    if (anywhere(c)) return;
    switch (state_) {
      case State::Ground:
        // Tab, carriage return and the other C0 controls are executed, which keeps only the line
        // feed.
        if (is_c0(c)) return execute(c);
        core::append_utf8(out_, c);  // 0x20..0x7F and everything from U+00A0 up, U+FFFD included
        return;
      case State::Escape:
        // Controls inside an escape or control sequence are executed without ending it.
        if (is_c0(c)) return execute(c);
        if (c >= 0x20 && c <= 0x2F) state_ = State::EscapeIntermediate;
        else if (c == '[') state_ = State::CsiEntry;
        else if (c == ']') state_ = State::OscString;
        else if (c == 'P') state_ = State::DcsEntry;
        else if (c == 'X' || c == '^' || c == '_') state_ = State::SosPmApcString;
        else if (c >= 0x30 && c <= 0x7E) state_ = State::Ground;  // escape dispatch
        return;
      case State::EscapeIntermediate:
        if (is_c0(c)) return execute(c);
        if (c >= 0x30 && c <= 0x7E) state_ = State::Ground;
        return;
      case State::CsiEntry:
        if (is_c0(c)) return execute(c);
        if (c >= 0x20 && c <= 0x2F) state_ = State::CsiIntermediate;
        else if (c == ':') state_ = State::CsiIgnore;
        else if (c >= 0x30 && c <= 0x3F) state_ = State::CsiParam;
        else if (c >= 0x40 && c <= 0x7E) state_ = State::Ground;  // CSI dispatch
        return;
      case State::CsiParam:
        if (is_c0(c)) return execute(c);
        if (c >= 0x20 && c <= 0x2F) state_ = State::CsiIntermediate;
        else if (c == ':' || (c >= 0x3C && c <= 0x3F)) state_ = State::CsiIgnore;
        else if (c >= 0x40 && c <= 0x7E) state_ = State::Ground;
        return;
      case State::CsiIntermediate:
        if (is_c0(c)) return execute(c);
        if (c >= 0x30 && c <= 0x3F) state_ = State::CsiIgnore;
        else if (c >= 0x40 && c <= 0x7E) state_ = State::Ground;
        return;
      case State::CsiIgnore:
        if (is_c0(c)) return execute(c);
        if (c >= 0x40 && c <= 0x7E) state_ = State::Ground;
        return;
      case State::DcsEntry:
        // In the DCS states C0 controls match no branch and are ignored, so no line feed is kept
        // from inside them.
        if (c >= 0x20 && c <= 0x2F) state_ = State::DcsIntermediate;
        else if (c == ':') state_ = State::DcsIgnore;
        else if (c >= 0x30 && c <= 0x3F) state_ = State::DcsParam;
        else if (c >= 0x40 && c <= 0x7E) state_ = State::DcsPassthrough;
        return;
      case State::DcsParam:
        if (c >= 0x20 && c <= 0x2F) state_ = State::DcsIntermediate;
        else if (c == ':' || (c >= 0x3C && c <= 0x3F)) state_ = State::DcsIgnore;
        else if (c >= 0x40 && c <= 0x7E) state_ = State::DcsPassthrough;
        return;
      case State::DcsIntermediate:
        if (c >= 0x30 && c <= 0x3F) state_ = State::DcsIgnore;
        else if (c >= 0x40 && c <= 0x7E) state_ = State::DcsPassthrough;
        return;
      case State::OscString:
        // Any other character, line feeds included, belongs to the command and is dropped; ESC
        // followed by a backslash ends it through Escape's dispatch.
        if (c == 0x07) state_ = State::Ground;  // BEL ends an operating-system command too
        return;
      case State::DcsPassthrough:
      case State::DcsIgnore:
      case State::SosPmApcString:
        return;  // the string's content is dropped; ST, CAN, SUB or ESC end it
    }
  }

  // Moves the collected text out rather than copying it.
  std::string take() { return std::move(out_); }

 private:
  static bool is_c0(char32_t c) { return c < 0x20; }

  void execute(char32_t c) {
    // CAN and SUB also pass through here and are dropped, like every C0 control but the line feed.
    if (c == '\n') out_.push_back('\n');
  }

  // Transitions taken from every state. True when the character was consumed.
  bool anywhere(char32_t c) {
    switch (c) {
      case 0x18:
      case 0x1A:
        execute(c);
        state_ = State::Ground;
        return true;
      case 0x1B:
        // ESC abandons whatever sequence or string is open and starts a new escape.
        state_ = State::Escape;
        return true;
      case 0x90:
        state_ = State::DcsEntry;
        return true;
      case 0x9B:
        state_ = State::CsiEntry;
        return true;
      case 0x9D:
        state_ = State::OscString;
        return true;
      case 0x98:
      case 0x9E:
      case 0x9F:
        state_ = State::SosPmApcString;
        return true;
      // ST ends any open string or sequence.
      case 0x9C:
        state_ = State::Ground;
        return true;
      default:
        break;
    }
    if (c >= 0x80 && c <= 0x9F) {  // the remaining C1 controls: executed, keeping nothing
      state_ = State::Ground;
      return true;
    }
    return false;
  }

  State state_ = State::Ground;
  std::string out_;
};

}  // namespace

// Decoding comes first, so C1 controls are seen only in their two-byte UTF-8 forms; a lone 0x9B
// byte is invalid UTF-8, becomes U+FFFD and is printed.
std::string clean_terminal_output(std::string_view bytes) {
  Cleaner cleaner;
  size_t i = 0;
  while (i < bytes.size()) cleaner.feed(next_char(bytes, i));
  return cleaner.take();
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  // Reserves the input length: valid text keeps its length, while each U+FFFD takes three bytes
  // and may grow it.
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) core::append_utf8(out, next_char(bytes, i));
  return out;
}

}  // namespace terminals
