/*
 * Table-driven tests check that clean_terminal_output keeps printed text and line feeds, strips
 * escape sequences and other controls, and turns ill-formed UTF-8 into U+FFFD. A second test
 * checks that to_utf8_lossy also replaces bad bytes but leaves control characters in place.
 */
#include <gtest/gtest.h>

#include "terminals/text.h"

namespace {

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(TerminalText, KeepsPrintedTextAndLineFeedsOnly) {
  // An input holding a NUL byte is built with an explicit length, because a string literal alone
  // would end at that byte.
  const Case cases[] = {
      {"colours, CR, tab", "a\r\nb\tc\x1b[31md\x1b[0m\n", "a\nbcd\n"},
      {"other C0 controls", std::string("a\x07\x08\x0c\x00z", 6), "az"},
      {"DEL is printed", "a\x7f" "b", "a\x7f" "b"},
      {"CJK and emoji", "中文😀", "中文😀"},
      {"cursor moves and private modes", "\x1b[2J\x1b[?25l\x1b[10;20Hx\x1b[?1049h", "x"},
      {"charset escape", "\x1b(Bx\x1b" "7y", "xy"},
      {"OSC ended by BEL", "\x1b]0;title\x07x", "x"},
      {"OSC ended by ESC \\", "\x1b]0;title\x1b\\x", "x"},
      {"line feed inside CSI is kept", "\x1b[3\n1mx", "\nx"},
      {"line feed inside escape is kept", "\x1b(\nBx", "\nx"},
      {"line feed inside OSC is dropped", "\x1b]0;a\nb\x07" "c", "c"},
      {"DCS string", "\x1bPq#0;2\n\x1b\\z", "z"},
      {"APC string", "\x1b_hidden\n\x1b\\z", "z"},
      {"CAN aborts a sequence", "\x1b[31\x18x", "x"},
      {"unfinished sequence at the end", "ab\x1b[12", "ab"},
      {"unfinished OSC at the end", "ab\x1b]0;ti", "ab"},
      {"C1 CSI (U+009B)", "\xc2\x9b" "31mx", "x"},
      {"C1 NEL (U+0085) is dropped", "a\xc2\x85" "b", "ab"},
      {"U+00A0 is printed", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
      {"invalid byte", "a\xff" "b", "a\xef\xbf\xbd" "b"},
      {"cut multi-byte character", "a\xe4\xb8", "a\xef\xbf\xbd"},
      {"maximal subparts", "\xe0\x80", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"surrogate encoding", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"replacement char in input", "\xef\xbf\xbd", "\xef\xbf\xbd"},
  };
  // The case name goes into the failure message, so a failing row is identified even though all
  // rows share one test.
  for (const auto& c : cases) EXPECT_EQ(terminals::clean_terminal_output(c.input), c.expected) << c.name;
}

TEST(TerminalText, LossyDecodingKeepsControls) {
  // The CR survives here, unlike in clean_terminal_output; only the 0xFF byte becomes the three
  // UTF-8 bytes of U+FFFD.
  EXPECT_EQ(terminals::to_utf8_lossy("/home/\xff\r"), "/home/\xef\xbf\xbd\r");
}

}  // namespace
