#include "core/word_count.h"

#include <re2/re2.h>

#include <array>
#include <memory>
#include <string>

namespace core {

namespace {

// "\s" of the patterns is Unicode White_Space (RE2's own \s is ASCII only) and "\d" is any
// Unicode decimal digit.
#define WS "[\\t\\n\\x0B\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}]"

struct Step {
  const char* pattern;
  const char* rewrite;
  // The step can only match when the text holds this; lets most chapters skip it.
  const char* needle;
};

constexpr std::array<Step, 8> kSteps{{
    {"(?s)```.*?```", " ", "```"},
    {"`([^`]*)`", "\\1", "`"},
    {"!\\[[^\\]]*\\]\\([^)]+\\)", " ", "!["},
    {"\\[([^\\]]+)\\]\\([^)]+\\)", "\\1", "]("},
    {"(?m)^" WS "{0,3}#{1,6}" WS "*", "", "#"},
    {"(?m)^" WS "{0,3}>" WS "?", "", ">"},
    {"(?m)^" WS "*[-*+]" WS "+", "", nullptr},
    {"(?m)^" WS "*\\p{Nd}+[.)、]" WS "+", "", nullptr},
}};

class Patterns {
 public:
  Patterns() {
    RE2::Options opts;
    opts.set_log_errors(false);
    for (size_t i = 0; i < kSteps.size(); ++i) compiled_[i] = std::make_unique<RE2>(kSteps[i].pattern, opts);
  }
  const RE2& at(size_t i) const { return *compiled_[i]; }

 private:
  std::array<std::unique_ptr<RE2>, kSteps.size()> compiled_;
};

const Patterns& patterns() {
  static const Patterns p;  // compiled once, read-only afterwards
  return p;
}

bool is_marker(unsigned char c) {
  switch (c) {
    case '*': case '_': case '~': case '>': case '#': case '-': case '+': case '[': case ']': case '(': case ')':
      return true;
    default:
      return false;
  }
}

bool is_white_space(uint32_t cp) {
  if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  if (cp < 0x85) return false;
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
         cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

bool may_start_list_item(std::string_view text) {
  return text.find_first_of("-*+") != std::string_view::npos;
}

bool may_number_list_item(std::string_view text) {
  return text.find_first_of(".)") != std::string_view::npos || text.find("、") != std::string_view::npos;
}

}  // namespace

int64_t count_words(std::string_view input) {
  std::string text(input);
  const Patterns& p = patterns();
  for (size_t i = 0; i < kSteps.size(); ++i) {
    const Step& step = kSteps[i];
    if (step.needle && text.find(step.needle) == std::string::npos) continue;
    if (i == 6 && !may_start_list_item(text)) continue;
    if (i == 7 && !may_number_list_item(text)) continue;
    RE2::GlobalReplace(&text, p.at(i), step.rewrite);
  }
  // The last step removes single ASCII characters; skipping them while counting is the same.
  int64_t count = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  for (size_t i = 0; i < n;) {
    unsigned char c = s[i];
    if (c < 0x80) {
      if (!is_marker(c) && !is_white_space(c)) ++count;
      ++i;
      continue;
    }
    uint32_t cp;
    size_t len;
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
    for (size_t k = 1; k < len && i + k < n; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    if (!is_white_space(cp)) ++count;
    i += len;
  }
  return count;
}

}  // namespace core
