// The chapter word count: Markdown markup stripped, then every non-space character counts.
#include <gtest/gtest.h>

#include <re2/re2.h>

#include <memory>
#include <random>
#include <vector>
#include <string>

#include "core/word_count.h"

namespace {

struct Case {
  const char* name;
  std::string text;
  int64_t words;
};

// Characters are counted, not words: "hello world" gives 10. Each row pins one stripping rule; for
// example "***" loses all three asterisks to the final mark-removal step and counts 0, while
// "####### 标题" keeps one # because headings allow at most six.
TEST(CountWords, Table) {
  const Case cases[] = {
      {"empty", "", 0},
      {"only white space", " \n\t\r\u3000\u3000\u00a0\u2028\u205f\v\f", 0},
      {"latin letters one by one", "hello world", 10},
      {"chinese with a space", "三个字 两个", 5},
      {"heading then text", "# 标题\n正文", 4},
      {"three asterisks", "***", 0},
      {"seven number signs", "####### 标题", 2},
      {"bold, word, inline code", "**加粗** abc `code`", 9},
      {"fenced block counts nothing", "```\nlet x = 1;\n```\n正文", 2},
      {"fences pair shortest first", "```a```中```b```", 1},
      {"image with alt text", "![图](a.png)正文", 2},
      {"image with empty alt", "![](a.png)", 0},
      {"link keeps its text", "[链接](http://example.com/a_b-c)", 2},
      {"link needs text", "[](x)", 1},
      {"link target ends at first parenthesis", "[文](a)(b)", 2},
      {"numbered lines", "1. 一\n2) 二\n3、三", 5},
      {"ideographic comma then space", "12、 项", 1},
      {"unicode digits number a list", "\u0661. 项", 1},
      {"unicode space before a number", "\u3000\u30001. 项", 1},
      {"hyphen and underscore inside a word", "a-b_c", 3},
      {"lone backtick", "中`文", 3},
      {"inline code across a line break", "`a\nb`", 2},
      {"bullet marks", "- 一\n* 二\n+ 三\n    - 四", 4},
      {"bullet without space keeps nothing but text", "-项", 1},
      {"quote mark", "> 引用\n>引用", 4},
      {"heading without space", "#标题", 2},
      {"greater-than mid line", "a > b", 2},
      {"emoji is one character", "\xF0\x9F\x98\x80", 1},
      {"remaining marks", "~~删除~~ (括号) [方括号] +-", 7},
      {"full width punctuation counts", "你好，世界。", 6},
  };
  for (const auto& c : cases) EXPECT_EQ(core::count_words(c.text), c.words) << c.name;
}

TEST(CountWords, ManyListLinesFinish) {
  // One pass per pattern over 200,000 lines; a quadratic engine would never finish.
  std::string text;
  const char* lines[] = {"- 列表项\n", "# 标题\n", "1. 项\n"};
  for (int i = 0; i < 200000; ++i) text += lines[i % 3];
  // Each group of three lines leaves 3, 2 and 1 characters once its list, heading and number marks
  // are removed. 200000 lines make 66666 whole groups plus two lines, a list line and a heading,
  // hence the added 3 + 2.
  int64_t per_three = 3 + 2 + 1;
  EXPECT_EQ(core::count_words(text), 200000 / 3 * per_three + 3 + 2);
  // Two long runs of spaces, one before a line break and one before the last character, check that
  // the line-start patterns with open white-space runs do not rescan.
  std::string spaces(200000, ' ');
  EXPECT_EQ(core::count_words(spaces + "\n" + spaces + "x"), 1);
}

// The nine replacements applied literally with a regex engine ("\\s" as Unicode White_Space,
// "\\d" as \\p{Nd}), then the count of non-space characters.
const std::string kSpace =
    "[\\t\\n\\x0B\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}]";

// Reference model: applies the nine rewrites in order, then walks the result one UTF-8 sequence at
// a time. The lead byte sets the length (0xF0 and up four bytes, 0xE0 three, 0xC0 two, else one),
// and a sequence counts unless it is white space.
int64_t count_with_patterns(std::string text) {
  const std::string& ws = kSpace;
  // Compiled once on the first call and kept. Order matters: fences go before inline code so a
  // triple backtick is not read as single ones, and images go before links so the image pattern
  // takes the whole image.
  static const std::vector<std::pair<std::unique_ptr<RE2>, const char*>> steps = [&ws] {
    std::vector<std::pair<std::unique_ptr<RE2>, const char*>> out;
    const std::pair<std::string, const char*> texts[] = {
        {"(?s)```.*?```", " "},
        {"`([^`]*)`", "\\1"},
        {"!\\[[^\\]]*\\]\\([^)]+\\)", " "},
        {"\\[([^\\]]+)\\]\\([^)]+\\)", "\\1"},
        {"(?m)^" + ws + "{0,3}#{1,6}" + ws + "*", ""},
        {"(?m)^" + ws + "{0,3}>" + ws + "?", ""},
        {"(?m)^" + ws + "*[-*+]" + ws + "+", ""},
        {"(?m)^" + ws + "*\\p{Nd}+[.)\u3001]" + ws + "+", ""},
        {"[*_~>#\\-\\+\\[\\]\\(\\)]", ""},
    };
    for (const auto& [pattern, rewrite] : texts) out.emplace_back(std::make_unique<RE2>(pattern), rewrite);
    return out;
  }();
  // A pattern that fails to compile fails the test.
  for (const auto& [re, rewrite] : steps) {
    EXPECT_TRUE(re->ok()) << re->pattern();
    RE2::GlobalReplace(&text, *re, rewrite);
  }
  static const RE2 space(ws);
  int64_t count = 0;
  re2::StringPiece rest(text);
  while (!rest.empty()) {
    size_t len = 1;
    auto c = static_cast<unsigned char>(rest[0]);
    if (c >= 0xF0) len = 4; else if (c >= 0xE0) len = 3; else if (c >= 0xC0) len = 2;
    if (!RE2::FullMatch(rest.substr(0, len), space)) ++count;
    rest.remove_prefix(len);
  }
  return count;
}

// Fuzz comparison with the reference model. Even rounds join up to 39 random pieces. Odd rounds
// build one to five lines, each with up to four leading spaces, up to three marks each followed by
// up to two spaces, then up to three pieces, so the line-start rules meet in combination.
TEST(CountWords, RandomMarkdownAgreesWithThePatterns) {
  // Pieces that start, end or break the patterns, mixed at random (fixed seed): free mixes,
  // and lines of leading spaces, chained marks and text, where the line rules interact.
  const char* pieces[] = {"`", "```", "[", "]", "(", ")", "![", "!", "#", "##", ">", "-", "*", "+", " ", "  ", "\n",
                          "\n\n", "\u3000", "1", "23", "\u0661", "\uff11", ".", "\u3001", "a", "\u4e2d", "\t", "\r",
                          "\u00a0", "\u2028", "_", "~", "\u201c", "x](y)", "[t](u)", "![a](b)", "\u0085", "\u2003"};
  const char* spaces[] = {" ", "\t", "\u3000", "\n", "\u00a0", "\r"};
  const char* marks[] = {"#", "##", "#######", ">", "-", "*", "+", "1.", "2)", "3\u3001", "\u0661.", "12", "`"};
  // A fixed seed gives every run the same 20000 texts, so a failure can be replayed from the
  // printed text.
  std::mt19937 rng(20240501);
  auto pick = [&rng](const auto& list) { return list[rng() % std::size(list)]; };
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    if (i % 2 == 0) {
      for (int n = rng() % 40; n > 0; --n) text += pick(pieces);
    } else {
      for (int line = rng() % 5; line >= 0; --line) {
        for (int n = rng() % 5; n > 0; --n) text += pick(spaces);
        for (int m = rng() % 4; m > 0; --m) {
          text += pick(marks);
          for (int n = rng() % 3; n > 0; --n) text += pick(spaces);
        }
        for (int n = rng() % 4; n > 0; --n) text += pick(pieces);
        text += "\n";
      }
    }
    // Brackets around the text show leading and trailing white space in a failure message.
    ASSERT_EQ(core::count_words(text), count_with_patterns(text)) << "[" << text << "]";
  }
}

}  // namespace
