/*
 * Exports the fixture book and research reports to PDF, then reads them back with the poppler
 * command-line tools to check text order, page breaks, fonts and error handling. pdf_text strips
 * white space from pdftotext output because the layout wraps lines, and expect_in_order searches
 * the stripped pieces forward, so each must come after the one before it. PdfExportTest drives the
 * unified_export command through the harness and calls the rendering and font functions directly
 * to test failures. ResearchPdfTest saves and restores TZ around each test because the research
 * date line is written in local time.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

#include "core/utf8.h"
#include "export/book_pdf.h"
#include "export/cjk_font.h"
#include "export/research_pdf.h"
#include "tests/export/export_fixture.h"

namespace testing_support {
namespace {

using core::json;

// Drops only ASCII space, newline, form feed and tab; other white space such as U+3000 stays in
// the text.
std::string without_space(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '\n' && c != '\f' && c != '\t') out.push_back(c);
  return out;
}

// The page's text as poppler reads it, white space left out (lines are wrapped by the layout).
std::string pdf_text(const fs::path& pdf, int first = 0, int last = 0) {
  // When first is set, -f and -l limit the output to pages first through last; the default 0 reads
  // every page.
  std::string range = first ? fmt::format("-f {} -l {} ", first, last) : "";
  return without_space(run(fmt::format("pdftotext {}'{}' -", range, pdf.string())));
}

// Checks that the pieces occur in this order.
void expect_in_order(const std::string& text, const std::vector<std::string>& pieces) {
  // pos moves past each match, so a piece found only before the previous one fails: pieces A then
  // B fail in the text "BA".
  size_t pos = 0;
  for (const auto& piece : pieces) {
    size_t hit = text.find(without_space(piece), pos);
    ASSERT_NE(hit, std::string::npos) << "missing after offset " << pos << ": " << piece << "\nin: " << text;
    pos = hit + without_space(piece).size();
  }
}

// pdfinfo must report the A4 size in points, and every font row under pdffonts' dashed rule must
// show yes in both the emb and sub columns.
void expect_a4_with_embedded_fonts(const fs::path& pdf) {
  EXPECT_NE(run(fmt::format("pdfinfo '{}'", pdf.string())).find("Page size:       595.276 x 841.89 pts (A4)"),
            std::string::npos);
  std::string fonts = run(fmt::format("pdffonts '{}'", pdf.string()));
  size_t body = fonts.find("---\n");
  ASSERT_NE(body, std::string::npos) << fonts;
  int rows = 0;
  // Walks the rows after the dashed header line until the first empty line or the end; at least
  // one row must exist, so a PDF with no fonts fails.
  for (size_t pos = fonts.find('\n', body) + 1; pos < fonts.size(); pos = fonts.find('\n', pos) + 1) {
    std::string row = fonts.substr(pos, fonts.find('\n', pos) - pos);
    if (row.empty()) break;
    ++rows;
    // emb and sub columns: embedded as a subset
    EXPECT_NE(row.find(" yes yes "), std::string::npos) << row;
  }
  EXPECT_GE(rows, 1) << fonts;
}

int page_count(const fs::path& pdf) {
  std::string info = run(fmt::format("pdfinfo '{}'", pdf.string()));
  size_t at = info.find("Pages:");
  // Reads the number after "Pages:", where atoi skips the padding spaces; a missing field gives 0,
  // which then fails the page-count checks.
  return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + 6);
}

class PdfExportTest : public ExportBookTest {
 protected:
  fs::path out(const std::string& name) const { return home_.home() / name; }
};

TEST_F(PdfExportTest, WholeBookInCatalogOrder) {
  // Line breaks and blank lines vanish in pdf_text, so a and b read back as ab and nothing shows
  // for the line of spaces.
  write_file(chapter_path("va", "ca1"), "a\nb\n\n\n c\n\n  \n\n尾声正文");
  json a = {{"bookId", book_}, {"mode", "book"}, {"format", "pdf"}, {"savePath", out("书.PDF").string()}};
  EXPECT_EQ(h_.ok("unified_export", a), out("书.PDF").string());
  const std::string text = pdf_text(out("书.PDF"));
  // Catalog order decides the sequence, not sortOrder: cb2 comes before cb1 although its sortOrder
  // is higher, and the empty volume still prints its title.
  expect_in_order(text, {"长夜", "上卷", "第二章", kHtmlPlain, "第一章", "起", "粗体与删除和代码", "列表", "第一条",
                         "&amp;保留", "空卷", "下卷", "ab", "c", "尾声正文"});
  // find equals rfind only when the body occurs exactly once.
  EXPECT_EQ(text.find("尾声正文"), text.rfind("尾声正文"));
  EXPECT_EQ(text.find("尾声"), text.find("尾声正文"));  // one chapter in its volume: no chapter heading
  expect_a4_with_embedded_fonts(out("书.PDF"));
}

TEST_F(PdfExportTest, ALoneChapterHasNoHeadings) {
  json a = {{"bookId", book_}, {"mode", "chapter"}, {"targetId", "cb1"}, {"format", "pdf"},
            {"savePath", out("章").string()}};
  // A save path without an extension gets .pdf appended, and the path returned is the file
  // written.
  EXPECT_EQ(h_.ok("unified_export", a), out("章.pdf").string());
  // The whole text is the chapter title followed by the stripped Markdown body, with no book or
  // volume heading.
  EXPECT_EQ(pdf_text(out("章.pdf")), without_space(std::string("第一章") + kMarkdownPlain));
}

TEST_F(PdfExportTest, AVeryLongParagraphIsSetWhole) {
  std::string body;
  // Builds 300000 CJK characters in one paragraph; stepping by 7919 modulo 3500 spreads them over
  // 3500 code points from U+4E00, so many different glyphs are needed.
  for (uint32_t i = 0; i < 300000; ++i) core::append_utf8(body, 0x4E00 + (i * 7919) % 3500);
  write_file(chapter_path("va", "ca1"), body);
  json a = {{"bookId", book_}, {"mode", "volume"}, {"targetId", "va"}, {"format", "pdf"},
            {"savePath", out("长段").string()}};
  h_.ok("unified_export", a);
  // No character may be lost or repeated while the paragraph runs over many pages.
  EXPECT_EQ(pdf_text(out("长段.pdf")), "下卷" + body);
}

TEST_F(PdfExportTest, FailuresWriteNothing) {
  // A missing chapter file stops the export even after good chapters.
  fs::remove(chapter_path("va", "ca1"));
  json a = {{"bookId", book_}, {"mode", "book"}, {"format", "pdf"}, {"savePath", out("书").string()}};
  // The error names the missing file, and no partial PDF is left at the save path.
  EXPECT_EQ(h_.err("unified_export", a), "章节文件不存在: " + chapter_path("va", "ca1").string());
  EXPECT_FALSE(fs::exists(out("书.pdf")));

  std::vector<exporting::ExportVolume> none;
  // With a candidate list holding only a nonexistent font, the export fails before anything is
  // written.
  auto r = exporting::render_book_pdf(book_, none, "空", out("空").string(), {{"/nonexistent/font.ttc", ""}});
  EXPECT_EQ(r.error(), "未找到系统 CJK 字体，请安装中文字体后重试");
  EXPECT_FALSE(fs::exists(out("空.pdf")));

  // An earlier export stays whole when a later one fails.
  ASSERT_TRUE(exporting::render_book_pdf(book_, none, "空", out("空").string()));
  const std::string before = read_file(out("空.pdf"));
  // The research export gets an empty candidate list and fails on fonts; the earlier PDF at the
  // same path must read back byte for byte.
  auto failed = exporting::export_lab_research_pdf("t", "m", "", 0, 0, out("空").string(), {});
  EXPECT_EQ(failed.error(), "未找到系统 CJK 字体，请安装中文字体后重试");
  EXPECT_EQ(read_file(out("空.pdf")), before);
  EXPECT_EQ(pdf_text(out("空.pdf")), "空");
}

TEST_F(PdfExportTest, NoncharactersAnywhereAreWrittenAsReplacementCharacters) {
  // Noncharacters from the end of the BMP, both ends of the U+FDD0 block, and the ends of planes 1
  // and 16.
  const std::u32string noncharacters = {0xFFFF, 0xFFFE, 0xFDD0, 0xFDEF, 0x1FFFF, 0x10FFFF};
  auto with = [](std::string_view before, char32_t c, std::string_view after) {
    std::string s(before);
    core::append_utf8(s, c);
    return s + std::string(after);
  };
  std::string body, research, expected_body;
  // Each noncharacter sits in its own paragraph between two characters, so the expected body
  // repeats the pair with U+FFFD between them once per noncharacter.
  for (char32_t c : noncharacters) {
    body += with("甲", c, "乙\n\n");
    research += with("丙", c, "丁\n\n");
    expected_body += "甲\uFFFD乙";
  }
  set_title(with("书", 0xFDD0, "名"));
  auto c = catalog();
  c.volumes[0].title = with("卷", 0x10FFFF, "名");
  c.volumes[0].chapters[0].title = with("章", 0xFFFF, "名");
  set_catalog(c);
  write_file(chapter_path("vb", "cb2"), body);
  json a = {{"bookId", book_}, {"mode", "book"}, {"format", "pdf"}, {"savePath", out("书").string()}};
  h_.ok("unified_export", a);
  // Title, volume heading, chapter heading and body are all checked for the replacement.
  expect_in_order(pdf_text(out("书.pdf")), {"书\uFFFD名", "卷\uFFFD名", "章\uFFFD名", expected_body});

  auto path = exporting::export_lab_research_pdf(with("题", 0xFFFE, "目"), "m", research, 0, 0, out("研究").string());
  ASSERT_TRUE(path) << path.error();
  std::string expected_research;
  for (size_t i = 0; i < noncharacters.size(); ++i) expected_research += "丙\uFFFD丁";
  expect_in_order(pdf_text(*path), {"题\uFFFD目", expected_research});
}

// A generated book whose chapters end at every height of a page: no page ends with a volume
// or chapter heading whose text starts on the next one.
TEST_F(PdfExportTest, AHeadingNeverEndsAPage) {
  // Four volumes of twelve chapters; chapter n gets 1 + (n * 7) % 11 paragraphs, so chapter
  // lengths range from 1 to 11 paragraphs and chapter ends fall at many heights on a page. For
  // example, chapter 3 gets 1 + 21 % 11 = 11 paragraphs.
  store::Catalog c{book_, {}};
  std::vector<std::string> headings;
  int n = 0;
  for (int v = 0; v < 4; ++v) {
    c.volumes.push_back(volume(fmt::format("v{}", v), fmt::format("卷名{}", v), v, {}));
    headings.push_back(fmt::format("卷名{}", v));
    for (int k = 0; k < 12; ++k, ++n) {
      const std::string id = fmt::format("c{}", n);
      c.volumes.back().chapters.push_back(chapter(id, fmt::format("章名{}", n), k));
      headings.push_back(fmt::format("章名{}", n));
      std::string text;
      for (int p = 0; p < 1 + (n * 7) % 11; ++p) text += fmt::format("正文第{}段，内容。\n\n", p);
      write_file(chapter_path(c.volumes.back().id, id), text);
    }
  }
  set_catalog(c);
  json a = {{"bookId", book_}, {"mode", "book"}, {"format", "pdf"}, {"savePath", out("分页").string()}};
  h_.ok("unified_export", a);
  const std::string all = run(fmt::format("pdftotext '{}' -", out("分页.pdf").string()));
  int pages = 0;
  size_t start = 0;
  // pdftotext ends each page with a form feed; each page, stripped of white space, must not end
  // with any heading.
  for (size_t end; (end = all.find('\f', start)) != std::string::npos; start = end + 1) {
    ++pages;
    std::string page = without_space(all.substr(start, end - start));
    for (const auto& h : headings) EXPECT_FALSE(page.ends_with(h)) << "page " << pages << " ends with " << h;
  }
  // At least eight pages, so breaks really occur; the last check finds the first and the last
  // volume and chapter headings in order.
  EXPECT_GE(pages, 8);
  expect_in_order(without_space(all), {"卷名0", "章名0", "正文第0段", "卷名3", "章名47", "正文第0段"});
}

// A one-glyph bitmap font: FreeType reads it, but it has no outlines.
constexpr const char* kBitmapFont = R"(STARTFONT 2.1
FONT -misc-test-medium-r-normal--8-80-75-75-c-80-iso10646-1
SIZE 8 75 75
FONTBOUNDINGBOX 8 8 0 0
STARTPROPERTIES 2
FONT_ASCENT 8
FONT_DESCENT 0
ENDPROPERTIES
CHARS 1
STARTCHAR A
ENCODING 65
SWIDTH 500 0
DWIDTH 8 0
BBX 8 8 0 0
BITMAP
FF
81
81
81
81
81
81
FF
ENDCHAR
ENDFONT
)";

// Each row lists candidates in the order they are tried. The error comes from the last candidate
// that exists but fails, and a list where none exists gives the no-font message.
TEST_F(PdfExportTest, FontCandidates) {
  const std::string noto = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
  const fs::path dir = out("fonts");
  // A folder with a font-collection name, so opening it as a font fails.
  fs::create_directories(dir / "folder.ttc");
  write_file(dir / "bitmap.bdf", kBitmapFont);
  write_file(dir / "junk.ttf", "not a font at all");
  const std::string missing = (dir / "missing.ttf").string(), folder = (dir / "folder.ttc").string(),
                    bitmap = (dir / "bitmap.bdf").string(), junk = (dir / "junk.ttf").string();

  using exporting::FontCandidates;
  const std::pair<FontCandidates, std::string> failures[] = {
      {{}, "未找到系统 CJK 字体，请安装中文字体后重试"},
      {{{missing, ""}}, "未找到系统 CJK 字体，请安装中文字体后重试"},
      {{{folder, ""}, {missing, ""}}, fmt::format("加载字体失败 {}: Failed to open font file {}", folder, folder)},
      {{{junk, ""}, {bitmap, ""}, {missing, ""}}, fmt::format("加载字体失败 {}: The font is not scalable", bitmap)},
      {{{bitmap, ""}, {junk, ""}}, fmt::format("加载字体失败 {}: The data is not a font", junk)},
      {{{noto, "No Such Family"}},
       fmt::format("加载字体失败 {}: The font collection holds several faces and none of them is the one asked for",
                   noto)},
  };
  for (const auto& [candidates, error] : failures) {
    auto family = exporting::load_cjk_font_family(candidates);
    ASSERT_FALSE(family);
    EXPECT_EQ(family.error(), error);
  }

  // After failures, the first candidate that loads wins; a collection gives its Simplified Chinese face.
  for (const std::string& wanted : {std::string("Noto Sans CJK SC"), std::string()}) {
    auto family = exporting::load_cjk_font_family({{bitmap, ""}, {noto, wanted}, {junk, ""}});
    ASSERT_TRUE(family) << family.error();
    EXPECT_EQ(family->regular.path, noto);
    EXPECT_EQ(family->regular.family, "Noto Sans CJK SC");
    EXPECT_EQ(family->bold_italic.family, "Noto Sans CJK SC");
  }

  // The first four defaults are checked in order: three platform font paths, then a named family.
  auto defaults = exporting::default_font_candidates();
  ASSERT_GE(defaults.size(), 4u);
  EXPECT_EQ(defaults[0].path, "/System/Library/Fonts/PingFang.ttc");
  EXPECT_EQ(defaults[1].path, "/System/Library/Fonts/STHeiti Light.ttc");
  EXPECT_EQ(defaults[2].path, "/Library/Fonts/Arial Unicode.ttf");
  EXPECT_EQ(defaults[3].family, "Noto Sans CJK SC");
}

class ResearchPdfTest : public HomeTest {
 protected:
  // Saves TZ before any test changes it; TearDown restores or unsets it, then calls tzset so later
  // tests see the original zone.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (tz) old_tz_ = tz;
  }
  void TearDown() override {
    if (had_tz_) {
      ::setenv("TZ", old_tz_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  static void use_tz(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  std::string old_tz_;
  bool had_tz_ = false;
  CommandHarness h_;
};

TEST_F(ResearchPdfTest, DateLineInLocalTime) {
  // Each row is a zone, milliseconds since the epoch and the expected local date. EST5 is five
  // hours west, so epoch zero is still the previous day there, while CST-8 is eight hours east and
  // stays on the same day.
  const std::tuple<const char*, int64_t, std::string> cases[] = {
      {"UTC0", 0, "1970年01月01日"},
      {"EST5", 0, "1969年12月31日"},
      {"CST-8", 0, "1970年01月01日"},
      {"UTC0", -1, "1969年12月31日"},  // whole seconds are floored
      {"UTC0", 1700000000123, "2023年11月14日"},
  };
  for (const auto& [tz, ms, text] : cases) {
    use_tz(tz);
    EXPECT_EQ(exporting::research_date_text(ms), text) << tz << " " << ms;
  }
  use_tz("UTC0");
  std::time_t now = std::time(nullptr);
  char today[64];
  std::strftime(today, sizeof today, "%Y年%m月%d日", std::gmtime(&now));
  // Values too large or too small to convert fall back to today's date, taken in UTC here.
  EXPECT_EQ(exporting::research_date_text(INT64_MAX), today);
  EXPECT_EQ(exporting::research_date_text(INT64_MIN), today);
}

TEST_F(ResearchPdfTest, ContentKindsInOrderWithHeaderFromPageTwo) {
  use_tz("UTC0");
  std::string content =
      "# 第一章 研究背景 #\r\n"
      "摘要：本文讨论**写作**。\n"
      "这是第一段，[链接](http://x_y)和`代码`。\n"
      "同一段继续。\n"
      "\n"
      "- 列表项一\n"
      "* 列表项二\n"
      "> 引文 > 内层\n"
      "```python\n"
      "def f():\n"
      "    return 1\n"
      "```\n"
      "---\n"
      "一、方法\n"
      "（一）样本\n"
      "1. 引言\n"
      "第一次看到这篇文章\n"
      "结论如下\n"
      "###\n"
      "参考文献\n"
      "[1] 张三. 论文. 2020.\n"
      "附录\n";
  // Sixty long lines push the report past one page so the running header appears; the last fence
  // is never closed, and its text must still appear.
  for (int i = 0; i < 60; ++i) content += fmt::format("第{}条参考条目的内容比较长，用来把文档撑到第二页以后。\n", i);
  content += "```\n未闭合的代码";
  const fs::path path = home_.home() / "报告";
  json args = {{"title", "研究报告"}, {"module", "人物"}, {"content", content}, {"updatedAt", 0},
               {"wordCount", 1234}, {"savePath", path.string()}};
  EXPECT_EQ(h_.ok("export_lab_research_pdf", args), path.string() + ".pdf");
  const fs::path pdf = path.string() + ".pdf";
  ASSERT_GE(page_count(pdf), 2);
  // In body text, Markdown marks are stripped, list items get a middle dot, quotes get a bar, code
  // lines join, and a line of only ### stays as text.
  expect_in_order(pdf_text(pdf),
                  {"研究报告", "研究模块：人物 更新日期：1970年01月01日 总字数：1234 字", "第一章 研究背景",
                   "摘要：本文讨论写作。", "这是第一段，链接和代码。 同一段继续。", "· 列表项一", "· 列表项二",
                   "│ 引文 > 内层", "def f(): return 1", "一、方法", "（一）样本", "1. 引言", "第一次看到这篇文章",
                   "结论如下", "###", "参考文献", "[1] 张三. 论文. 2020.", "附录", "第0条参考条目", "第59条参考条目",
                   "未闭合的代码"});
  // The running header, the title followed by the page number, is absent from page one and starts
  // page two.
  EXPECT_EQ(pdf_text(pdf, 1, 1).find("研究报告2"), std::string::npos);
  EXPECT_TRUE(pdf_text(pdf, 2, 2).starts_with("研究报告2")) << pdf_text(pdf, 2, 2);
  expect_a4_with_embedded_fonts(pdf);
}

TEST_F(ResearchPdfTest, EmptyContentAndArguments) {
  const fs::path path = home_.home() / "空.Pdf";
  json args = {{"title", ""}, {"module", "m"}, {"content", ""}, {"updatedAt", 0},
               {"wordCount", 0}, {"savePath", path.string()}};
  // A mixed-case .Pdf extension is kept as given and gets no extra .pdf.
  EXPECT_EQ(h_.ok("export_lab_research_pdf", args), path.string());
  EXPECT_EQ(page_count(path), 1);

  // wordCount must be a non-negative integer: argument parsing rejects both -1 and 1.5.
  args["wordCount"] = -1;
  EXPECT_TRUE(h_.err("export_lab_research_pdf", args).starts_with("invalid args `wordCount`"));
  args["wordCount"] = 1.5;
  EXPECT_TRUE(h_.err("export_lab_research_pdf", args).starts_with("invalid args `wordCount`"));
  args.erase("updatedAt");
  EXPECT_EQ(h_.err("export_lab_research_pdf", args),
            "invalid args `updatedAt` for command `export_lab_research_pdf`: command export_lab_research_pdf missing "
            "required key updatedAt");
  args["updatedAt"] = 0;
  args["wordCount"] = 0;
  // A missing parent folder is reported, and the export does not create it.
  args["savePath"] = (home_.home() / "无此目录" / "r").string();
  EXPECT_EQ(h_.err("export_lab_research_pdf", args), "保存文件夹不存在: " + (home_.home() / "无此目录").string());
  EXPECT_FALSE(fs::exists(home_.home() / "无此目录"));
  args["savePath"] = "";
  EXPECT_EQ(h_.err("export_lab_research_pdf", args), "未指定保存位置，请选择要保存的文件");
  // A folder at the final name, after .pdf is appended, blocks the save.
  fs::create_directory(home_.home() / "r.pdf");
  args["savePath"] = (home_.home() / "r").string();
  EXPECT_EQ(h_.err("export_lab_research_pdf", args), "保存位置已有同名文件夹: " + (home_.home() / "r.pdf").string());
}

TEST_F(ResearchPdfTest, ALongTitleIsCutInThePageHeader) {
  // A 200-character title: page two's header shows its first 36 characters, then an ellipsis and
  // the page number, while the title page keeps the whole title.
  std::string title;
  for (int i = 0; i < 200; ++i) core::append_utf8(title, 0x4E00 + i);
  std::string content;
  for (int i = 0; i < 80; ++i) content += fmt::format("第{}段的文字。\n\n", i);
  const fs::path path = home_.home() / "长题.pdf";
  json args = {{"title", title}, {"module", "m"}, {"content", content}, {"updatedAt", 0},
               {"wordCount", 0}, {"savePath", path.string()}};
  h_.ok("export_lab_research_pdf", args);
  ASSERT_GE(page_count(path), 2);
  std::string first36;
  for (int i = 0; i < 36; ++i) core::append_utf8(first36, 0x4E00 + i);
  EXPECT_TRUE(pdf_text(path, 2, 2).starts_with(first36 + "…2")) << pdf_text(path, 2, 2);
  expect_in_order(pdf_text(path), {title, "第0段的文字。", "第79段的文字。"});
}

}  // namespace
}  // namespace testing_support
