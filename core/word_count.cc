#include "core/word_count.h"

#include "core/text_space.h"

#include <re2/re2.h>

#include <cstring>
#include <string>

// The count strips Markdown with nine replacements, in this order (Perl-style patterns,
// Unicode mode: "\s" is White_Space, "\d" is \p{Nd}):
//   1 "(?s)```.*?```" -> " "            2 "`([^`]*)`" -> "$1"
//   3 "!\[[^\]]*\]\([^)]+\)" -> " "     4 "\[([^\]]+)\]\([^)]+\)" -> "$1"
//   5 "(?m)^\s{0,3}#{1,6}\s*" -> ""     6 "(?m)^\s{0,3}>\s?" -> ""
//   7 "(?m)^\s*[-*+]\s+" -> ""          8 "(?m)^\s*\d+[.)、]\s+" -> ""
//   9 "[*_~>#\-\+\[\]\(\)]" -> ""
// then counts the characters that are not white space. Each replacement is written out by
// hand below: a regex engine scans every byte for each pattern (about 30 MB/s over a Chinese
// chapter), while these scans jump between the few ASCII bytes that can start a match. Each
// finder returns the leftmost match at or after a position, exactly as a leftmost-first
// engine would, and matches are replaced left to right without overlap. Delimiters are ASCII,
// which never occurs inside a multi-byte UTF-8 sequence, so byte scans are safe.

namespace core {

namespace {

constexpr size_t npos = std::string_view::npos;


// The code point at i and its length in bytes.
uint32_t decode(std::string_view t, size_t i, size_t& len) {
  auto c = static_cast<unsigned char>(t[i]);
  if (c < 0x80) {
    len = 1;
    return c;
  }
  uint32_t cp;
  if ((c & 0xE0) == 0xC0) {
    cp = c & 0x1F;
    len = 2;
  } else if ((c & 0xF0) == 0xE0) {
    cp = c & 0x0F;
    len = 3;
  } else {
    cp = c & 0x07;
    len = 4;
  }
  if (i + len > t.size()) len = t.size() - i;
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(t[i + k]) & 0x3F);
  return cp;
}

// Length in bytes of the white-space character at i, 0 when there is none.
size_t space_at(std::string_view t, size_t i) {
  if (i >= t.size()) return 0;
  auto c = static_cast<unsigned char>(t[i]);
  if (c < 0x80) return (c == ' ' || (c >= 0x09 && c <= 0x0D)) ? 1 : 0;
  if (c != 0xC2 && c != 0xE1 && c != 0xE2 && c != 0xE3) return 0;
  size_t len;
  uint32_t cp = decode(t, i, len);
  return core::is_white_space(cp) ? len : 0;
}

// End of the run of white space that starts at i.
size_t skip_spaces(std::string_view t, size_t i) {
  while (size_t len = space_at(t, i)) i += len;
  return i;
}

// Unicode decimal digit (\p{Nd}). No such digit lies between U+2000 and U+A61F, which covers
// Han text and its punctuation; other non-ASCII characters are asked of the regex engine.
bool is_decimal_digit(std::string_view t, size_t i, size_t& len) {
  uint32_t cp = decode(t, i, len);
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  if (cp >= 0x2000 && cp <= 0xA61F) return false;
  static const RE2 digit("\\p{Nd}");
  return RE2::FullMatch(re2::StringPiece(t.data() + i, len), digit);
}

size_t find_char(std::string_view t, char c, size_t from) {
  if (from >= t.size()) return npos;
  const void* p = std::memchr(t.data() + from, c, t.size() - from);
  return p ? static_cast<size_t>(static_cast<const char*>(p) - t.data()) : npos;
}

// The next occurrence of one byte at or after a position, for positions that only grow:
// the answer is kept while it still lies ahead.
class NextOf {
 public:
  NextOf(std::string_view t, char c) : t_(t), c_(c) {}
  size_t at_or_after(size_t from) {
    if (!valid_ || from > found_ || from < asked_) found_ = find_char(t_, c_, from);
    asked_ = from;
    valid_ = true;
    return found_;
  }

 private:
  std::string_view t_;
  char c_;
  size_t asked_ = 0;
  size_t found_ = npos;
  bool valid_ = false;
};

// One match: the span replaced, and what replaces it (a kept span of the match, or a text).
struct Match {
  size_t start = 0;
  size_t end = 0;
  size_t keep_start = 0;
  size_t keep_len = 0;
  const char* text = "";
};

// "(?s)```.*?```": the first fence and the next one after it.
struct Fences {
  std::string_view t;
  bool next(size_t from, Match& m) {
    size_t open = t.find("```", from);
    if (open == npos) return false;
    size_t close = t.find("```", open + 3);
    if (close == npos) return false;
    m = {open, close + 3, 0, 0, " "};
    return true;
  }
};

// "`([^`]*)`": a backtick and the next one; the code between stays.
struct InlineCode {
  std::string_view t;
  bool next(size_t from, Match& m) {
    size_t open = find_char(t, '`', from);
    if (open == npos) return false;
    size_t close = find_char(t, '`', open + 1);
    if (close == npos) return false;
    m = {open, close + 1, open + 1, close - open - 1, ""};
    return true;
  }
};

// "!\[[^\]]*\]\([^)]+\)" (image, alt text may be empty) and "\[([^\]]+)\]\([^)]+\)" (link,
// text kept): the bracket closes at the first "]" after it, the target at the first ")".
class Brackets {
 public:
  Brackets(std::string_view t, bool image) : t_(t), image_(image), close_(t, ']'), paren_(t, ')') {}
  bool next(size_t from, Match& m) {
    const size_t lead = image_ ? 2 : 1;  // "![" or "["
    for (size_t cand = from;;) {
      size_t open = image_ ? t_.find("![", cand) : find_char(t_, '[', cand);
      if (open == npos) return false;
      size_t close = close_.at_or_after(open + lead);
      if (close == npos) return false;  // no later candidate can close either
      cand = open + 1;
      if (!image_ && close == open + 1) continue;  // link text must not be empty
      if (close + 1 >= t_.size() || t_[close + 1] != '(') continue;
      if (close + 2 >= t_.size() || t_[close + 2] == ')') continue;  // target must not be empty
      size_t end = paren_.at_or_after(close + 2);
      if (end == npos) return false;
      if (image_) {
        m = {open, end + 1, 0, 0, " "};
      } else {
        m = {open, end + 1, open + 1, close - open - 1, ""};
      }
      return true;
    }
  }

 private:
  std::string_view t_;
  bool image_;
  NextOf close_;
  NextOf paren_;
};

// The line-start patterns 5 to 8. `at_line` tries one line start and returns the end of the
// match, or npos together with the first line start worth trying next.
class LineStarts {
 public:
  enum Kind { Heading, Quote, Bullet, Number };
  LineStarts(std::string_view t, Kind kind) : t_(t), kind_(kind) {}

  bool next(size_t from, Match& m) {
    size_t s = from;
    if (s > 0 && (s > t_.size() || t_[s - 1] != '\n')) s = next_line(s);
    while (s != npos && s < t_.size()) {
      size_t retry = npos;
      size_t end = at_line(s, retry);
      if (end != npos) {
        m = {s, end, 0, 0, ""};
        return true;
      }
      s = next_line(retry);
    }
    return false;
  }

 private:
  // The first line start after position p.
  size_t next_line(size_t p) const {
    size_t nl = find_char(t_, '\n', p);
    return nl == npos ? npos : nl + 1;
  }

  size_t at_line(size_t s, size_t& retry) const {
    retry = s;
    if (kind_ == Heading || kind_ == Quote) {
      // "\s{0,3}" followed by the mark: only a run of at most three spaces can do.
      size_t i = s;
      for (int k = 0; k < 4; ++k) {
        size_t len = space_at(t_, i);
        if (len == 0) break;
        if (k == 3) return npos;
        i += len;
      }
      if (kind_ == Heading) {
        if (i >= t_.size() || t_[i] != '#') return npos;
        for (int k = 0; k < 6 && i < t_.size() && t_[i] == '#'; ++k) ++i;
        return skip_spaces(t_, i);
      }
      if (i >= t_.size() || t_[i] != '>') return npos;
      return i + 1 + space_at(t_, i + 1);
    }
    // "\s*" may run over several lines; every line start inside that run meets the same
    // first character, so a failure here rules them all out.
    size_t e = skip_spaces(t_, s);
    retry = e;
    if (e >= t_.size()) return npos;
    size_t i = e;
    if (kind_ == Bullet) {
      char c = t_[i];
      if (c != '-' && c != '*' && c != '+') return npos;
      ++i;
    } else {
      size_t len = 0;
      size_t digits = 0;
      while (i < t_.size() && is_decimal_digit(t_, i, len)) {
        i += len;
        ++digits;
      }
      if (digits == 0 || i >= t_.size()) return npos;
      if (t_[i] == '.' || t_[i] == ')') {
        ++i;
      } else if (t_.compare(i, 3, "\u3001") == 0) {
        i += 3;
      } else {
        return npos;
      }
    }
    if (space_at(t_, i) == 0) return npos;
    return skip_spaces(t_, i);
  }

  std::string_view t_;
  Kind kind_;
};

// Replaces every match of the finder, left to right without overlap, in place: no
// replacement is longer than its match, so the write position never passes the read
// position, and the finder only reads at or after the read position (and the byte before).
template <class Finder>
void replace_all(std::string& text, Finder&& finder) {
  Match m;
  if (!finder.next(0, m)) return;
  char* data = text.data();
  size_t write = 0;
  size_t pos = 0;
  auto move = [&](size_t from, size_t len) {
    if (write != from && len) std::memmove(data + write, data + from, len);
    write += len;
  };
  do {
    move(pos, m.start - pos);
    move(m.keep_start, m.keep_len);
    size_t len = std::strlen(m.text);
    std::memcpy(data + write, m.text, len);
    write += len;
    pos = m.end;
  } while (pos < text.size() && finder.next(pos, m));
  move(pos, text.size() - pos);
  text.resize(write);
}

bool is_last_step_mark(unsigned char c) {
  switch (c) {
    case '*': case '_': case '~': case '>': case '#': case '-': case '+': case '[': case ']': case '(': case ')':
      return true;
    default:
      return false;
  }
}

}  // namespace

int64_t count_words(std::string_view input) {
  std::string text(input);
  replace_all(text, Fences{text});
  replace_all(text, InlineCode{text});
  replace_all(text, Brackets(text, true));
  replace_all(text, Brackets(text, false));
  replace_all(text, LineStarts(text, LineStarts::Heading));
  replace_all(text, LineStarts(text, LineStarts::Quote));
  replace_all(text, LineStarts(text, LineStarts::Bullet));
  replace_all(text, LineStarts(text, LineStarts::Number));

  // The last step removes single ASCII characters; skipping them while counting is the same.
  int64_t count = 0;
  std::string_view t = text;
  for (size_t i = 0; i < t.size();) {
    auto c = static_cast<unsigned char>(t[i]);
    if (c < 0x80) {
      if (!is_last_step_mark(c) && !core::is_white_space(c)) ++count;
      ++i;
      continue;
    }
    // Only a few lead bytes can start a white-space character; Han text never does.
    if (c == 0xC2 || (c >= 0xE1 && c <= 0xE3)) {
      size_t len;
      if (!core::is_white_space(decode(t, i, len))) ++count;
      i += len;
      continue;
    }
    if ((c & 0xC0) != 0x80) ++count;  // continuation bytes belong to the character before
    ++i;
  }
  return count;
}

}  // namespace core
