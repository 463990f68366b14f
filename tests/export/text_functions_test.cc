/*
 * Table-driven unit tests for the pure text helpers behind export: file-name cleaning, reducing
 * chapter bodies to plain text, adding extensions, wrapping and inline cleaning of research text,
 * Chinese numeral detection, and paragraph splitting for the book PDF. Each test feeds every input
 * to one function and streams the input into the failure message.
 */
#include <gtest/gtest.h>

#include "export/book_pdf.h"
#include "export/export_text.h"
#include "export/research_text.h"

namespace {

using namespace exporting;

TEST(ExportText, FileNameCleaning) {
  const std::pair<std::string, std::string> cases[] = {
      {"长夜: 第一部/上  篇", "长夜_第一部上__篇"},
      {"", ""},
      {"/\\:*?\"<>|", ""},
      {"a\tb.c\n", "a\tb.c\n"},  // only the nine characters and spaces change
      {std::string("x\0y", 3), "xy"},
      {"..", ".."},
  };
  for (const auto& [title, name] : cases) EXPECT_EQ(sanitize_export_file_name(title), name) << title;
}

TEST(ExportText, TaggedBodiesLoseTagsAndDecodeEntities) {
  // A lone > is dropped along with the tags, and &amp;lt; ends as <, so &amp; is decoded before
  // the other entities; Markdown after an HTML tag is left as it is.
  const std::pair<std::string, std::string> cases[] = {
      {"<div>甲</div><div>乙</div>", "甲乙"},
      {"<p>&amp;lt;x&gt; &nbsp;&#39;q&quot;</p>", "<x>  'q\""},
      {"<p>1 > 0</p>\r\n<p>  二  </p>", "1  0\r\n  二  "},
      {"<h1>标题</h1># 保留 **星**", "标题# 保留 **星**"},
      {"<P>大写不算</P>", "<P>大写不算</P>"},  // no marker: read as Markdown, tags kept
  };
  for (const auto& [body, text] : cases) EXPECT_EQ(html_to_plain_text(body), text) << body;
}

TEST(ExportText, MarkdownBodiesLoseLineMarkersAndEmphasis) {
  // A # heading loses its marker, but #无空格 and a five-# heading keep theirs; one level of > goes;
  // "12." and "." lose their number while "1)" stays; ***, - - - and _ _ _ become empty lines
  // while __ and -- stay; single ~ and _ are kept; each line is trimmed, U+3000 included, and
  // entities and links stay.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"\n", ""},
      {"# 标题\n##### 五级\n#无空格\n> > 引用\n1) 项\n12. 编号\n. 点\n- 列表\n* 星\n", 
       "标题\n##### 五级\n#无空格\n> 引用\n1) 项\n编号\n点\n列表\n星"},
      {"***\n- - -\n_ _ _\n__\n--", "\n\n\n__\n--"},
      {"~~删~~ `码` **粗** *斜* ***都*** ~单~ _下_", "删 码 粗 斜 都 ~单~ _下_"},
      {"  前后空白\u3000 \r\n&amp; &lt;b&gt; [链](x)\n\n末行", "前后空白\n&amp; &lt;b&gt; [链](x)\n\n末行"},
  };
  for (const auto& [body, text] : cases) EXPECT_EQ(html_to_plain_text(body), text) << body;
}

TEST(ExportText, ExtensionIsAddedUnlessPresentInAnyCase) {
  // The extension is compared ignoring case and otherwise appended, even after another extension.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"/tmp/书", ".pdf", "/tmp/书.pdf"},
      {"/tmp/书.PDF", ".pdf", "/tmp/书.PDF"},
      {"/tmp/书.Md", ".md", "/tmp/书.Md"},
      {"/tmp/书.txt", ".md", "/tmp/书.txt.md"},
      {"", ".txt", ".txt"},
  };
  for (const auto& [path, ext, out] : cases) EXPECT_EQ(ensure_file_extension(path, ext), out) << path;
}

// Builds n copies of s.
std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ResearchText, WrapTextCutsByDisplayWidth) {
  // A Han character takes one unit and an ASCII letter half a unit, so width 34 holds 34 汉 or 68
  // a; runs of whitespace collapse to one space, and blank input gives one empty line.
  const std::tuple<std::string, size_t, std::vector<std::string>> cases[] = {
      {repeat("汉", 40), 34, {repeat("汉", 34), repeat("汉", 6)}},
      {repeat("a", 80), 34, {repeat("a", 68), repeat("a", 12)}},
      {"", 10, {""}},
      {" \n\t\u3000", 10, {""}},
      {"  ab \n\n c   d ", 2, {"ab c", " d"}},  // a later line may begin with a space
      {"中a文字", 2, {"中a文", "字"}},           // the character reaching the limit stays on its line
      {"abc ", 1, {"ab", "c"}},
  };
  for (const auto& [text, width, lines] : cases) EXPECT_EQ(wrap_text(text, width), lines) << text;
}

TEST(ResearchText, InlineCleaning) {
  // A link runs from the first [ to the first ](, so in [未闭合 和 [a](b) the label is "未闭合 和 [a"; an
  // image keeps its !, underscores go even inside snake_case, and surrounding space is trimmed.
  const std::pair<std::string, std::string> cases[] = {
      {"**粗体** 和 [链接](http://a.b/c)", "粗体 和 链接"},
      {"![图](p.png) snake_case ~~删~~ `码`", "!图 snakecase 删 码"},
      {"&amp;lt;tag&gt; &quot;q&quot; &#39;s&#39;&nbsp;", "<tag> \"q\" 's'"},
      {"[未闭合 和 [a](b)", "未闭合 和 [a"},
      {"[a](b", "[a](b"},
      {"[无括号] 后", "[无括号] 后"},
      {"  ___强___  ", "强"},
  };
  for (const auto& [text, out] : cases) EXPECT_EQ(clean_research_inline_text(text), out) << text;
}

TEST(ResearchText, ChineseNumerals) {
  // Only 一 to 九 and the units 十 百 千 万 count; 零, 〇, 两, ASCII characters and 第 do not.
  for (char32_t c : std::u32string(U"一二三四五六七八九十百千万")) EXPECT_TRUE(is_chinese_numeral(c));
  for (char32_t c : std::u32string(U"零〇两1a第")) EXPECT_FALSE(is_chinese_numeral(c));
}

TEST(BookPdfText, ParagraphsSplitAtBlankLines) {
  // Single newlines join lines with a space, blank lines split paragraphs, whitespace including
  // U+3000 is trimmed, and empty paragraphs are dropped.
  EXPECT_EQ(split_book_paragraphs("a\nb\n\n\n c"), (std::vector<std::string>{"a b", "c"}));
  EXPECT_EQ(split_book_paragraphs(" \n\n \u3000\n\n"), std::vector<std::string>{});
  EXPECT_EQ(split_book_paragraphs("一\n\n二\n\n"), (std::vector<std::string>{"一", "二"}));
}

}  // namespace
