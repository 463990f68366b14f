/*
 * Tests the plain-text and Markdown export commands end to end through the harness h_. Each test
 * calls a command with a bookId, plus a chapterId for one chapter, and then reads the file it
 * wrote under exports(). The fixture ExportBookTest supplies a book whose catalog, chapter files
 * and title the tests change with set_catalog(), set_title() and write_file() before a call, so
 * each call sees the state set just before it. The expected contents fix the heading layout, the
 * catalog's order, how a title becomes a file name, and that failed exports leave the exports
 * folder as it was.
 */
#include <gtest/gtest.h>

#include "tests/export/export_fixture.h"

namespace testing_support {
namespace {

using core::json;

class TextExportTest : public ExportBookTest {};

TEST_F(TextExportTest, WholeBookAsTextFollowsCatalogOrder) {
  // The command returns the path it wrote, named after the book title plus the format's extension.
  auto path = h_.ok("export_txt", {{"bookId", book_}}).get<std::string>();
  EXPECT_EQ(path, (exports() / "长夜.txt").string());
  // Volumes appear as === name === lines and chapters as bare title lines, each body followed by a
  // newline; 第二章 comes before 第一章 because the catalog lists it first, and the HTML and Markdown
  // bodies are reduced to kHtmlPlain and kMarkdownPlain.
  EXPECT_EQ(read_file(path), std::string("长夜\n\n") + "\n=== 上卷 ===\n\n" + "\n第二章\n\n" + kHtmlPlain + "\n" +
                                 "\n第一章\n\n" + kMarkdownPlain + "\n" + "\n=== 下卷 ===\n\n" + "\n尾声\n\n" +
                                 "尾声正文\n");
}

TEST_F(TextExportTest, WholeBookAsMarkdownKeepsBodies) {
  const std::string expected = std::string("# 长夜\n\n") + "\n## 上卷\n\n" + "\n### 第二章\n\n" + kHtmlBody + "\n" +
                               "\n### 第一章\n\n" + kMarkdownBody + "\n" + "\n## 下卷\n\n" + "\n### 尾声\n\n" +
                               "尾声正文\n";
  // export_book must write exactly what export_markdown writes: bodies kept verbatim, with
  // headings of levels one to three for book, volume and chapter.
  for (const char* command : {"export_markdown", "export_book"}) {
    auto path = h_.ok(command, {{"bookId", book_}}).get<std::string>();
    EXPECT_EQ(path, (exports() / "长夜.md").string()) << command;
    EXPECT_EQ(read_file(path), expected) << command;
  }
}

TEST_F(TextExportTest, FileNamesAndEmptyCatalogs) {
  // With no catalog.json the export holds only the title.
  fs::remove(home_.data_root() / "books" / book_ / "catalog.json");
  // The text keeps the title as it is, but the file name drops the colon and slash and turns each
  // space into an underscore.
  set_title("长夜: 上/下  部");
  EXPECT_EQ(read_file(h_.ok("export_txt", {{"bookId", book_}}).get<std::string>()), "长夜: 上/下  部\n\n");
  EXPECT_TRUE(fs::exists(exports() / "长夜_上下__部.txt"));
  // A title made only of removed characters leaves an empty stem, so the file name is the bare
  // extension.
  set_title(":/");
  EXPECT_EQ(h_.ok("export_markdown", {{"bookId", book_}}), (exports() / ".md").string());
  EXPECT_EQ(read_file(exports() / ".md"), "# :/\n\n");
}

TEST_F(TextExportTest, ATitleTooLongForAFileNameIsCutAtACharacter) {
  // 100 characters of three bytes and one of one: 301 bytes, more than a file name holds.
  std::string title = "x";
  for (int i = 0; i < 100; ++i) title += "长";
  set_title(title);
  auto c = catalog();
  // This is cb1's entry, so the chapter export below also carries the long title.
  c.volumes[0].chapters[1].title = title;
  set_catalog(c);
  const std::pair<std::string, json> exports_[] = {
      {"export_txt", {{"bookId", book_}}},
      {"export_markdown", {{"bookId", book_}}},
      {"export_chapter_txt", {{"bookId", book_}, {"chapterId", "cb1"}}},
  };
  for (const auto& [command, args] : exports_) {
    const fs::path path = h_.ok(command, args).get<std::string>();
    const std::string name = path.filename().string();
    const std::string ext = path.extension().string();
    // Cutting at whole characters leaves a few bytes unused: for .txt, 251 bytes remain for the
    // stem, and "x" plus 83 three-byte characters is 250, so the name is 254 bytes.
    EXPECT_LE(name.size(), 255u) << command;
    EXPECT_GT(name.size(), 250u) << command;
    // The stem must be a prefix of the title, which proves that no character was split.
    EXPECT_TRUE(title.starts_with(name.substr(0, name.size() - ext.size()))) << command << " " << name;
    EXPECT_TRUE(fs::is_regular_file(path)) << command;
  }
}

TEST_F(TextExportTest, OneChapterAsText) {
  auto path = h_.ok("export_chapter_txt", {{"bookId", book_}, {"chapterId", "cb1"}}).get<std::string>();
  EXPECT_EQ(path, (exports() / "第一章.txt").string());
  EXPECT_EQ(read_file(path), kMarkdownPlain);

  // When two volumes list the chapter, the file of the later one is read.
  auto c = catalog();
  // A second catalog entry for cb1 in the third volume brings its own title.
  c.volumes[2].chapters.push_back(chapter("cb1", "另一个标题", 0));
  set_catalog(c);
  // The body is written under va, the folder of that later volume, so the text read back shows
  // which file was used.
  write_file(chapter_path("va", "cb1"), "<p>后一卷</p>");
  path = h_.ok("export_chapter_txt", {{"bookId", book_}, {"chapterId", "cb1"}}).get<std::string>();
  EXPECT_EQ(path, (exports() / "另一个标题.txt").string());
  // The tags are stripped, and unlike a book export no trailing newline is added.
  EXPECT_EQ(read_file(path), "后一卷");
}

TEST_F(TextExportTest, RefusalsAndErrors) {
  // EPUB and DOCX are refused with a fixed message that points to TXT, Markdown or PDF.
  EXPECT_EQ(h_.err("export_epub", {{"bookId", book_}}), "暂不支持 EPUB 导出，请使用 TXT、Markdown 或 PDF。");
  EXPECT_EQ(h_.err("export_docx", {{"bookId", book_}}), "暂不支持 DOCX 导出，请使用 TXT、Markdown 或 PDF。");
  // A missing required key fails in argument parsing, before any lookup.
  EXPECT_EQ(h_.err("export_epub"),
            "invalid args `bookId` for command `export_epub`: command export_epub missing required key bookId");
  EXPECT_EQ(h_.err("export_chapter_txt", {{"bookId", book_}, {"chapterId", "nope"}}), "章节不存在: nope");
  // None of the failures above created a file.
  EXPECT_TRUE(names_in(exports()).empty());

  // Ids that are not one plain path part never reach the file system.
  EXPECT_EQ(h_.err("export_txt", {{"bookId", "../book1"}}), "Book meta not found: ../book1");
  // Here a bad bookId surfaces as a missing chapter rather than a missing book.
  EXPECT_EQ(h_.err("export_chapter_txt", {{"bookId", "../books/book1"}, {"chapterId", "cb1"}}), "章节不存在: cb1");
  auto c = catalog();
  // A catalog chapter id is joined to the volume folder vb with .md appended, and the error names
  // that joined path.
  c.volumes[0].chapters[0].id = "../../escape";
  set_catalog(c);
  EXPECT_EQ(h_.err("export_txt", {{"bookId", book_}}),
            "章节文件不存在: " + (home_.data_root() / "books" / book_ / "volumes" / "vb" / "../../escape.md").string());

  // A truncated catalog fails to parse; only the fixed prefix of the message is checked.
  write_file(home_.data_root() / "books" / book_ / "catalog.json", "{");
  EXPECT_TRUE(h_.err("export_markdown", {{"bookId", book_}}).starts_with("Failed to parse catalog: "));
  EXPECT_TRUE(names_in(exports()).empty());
}

TEST_F(TextExportTest, AFailedExportKeepsTheEarlierFile) {
  auto path = h_.ok("export_txt", {{"bookId", book_}}).get<std::string>();
  const std::string before = read_file(path);
  // Removing one chapter makes the next book export fail before it replaces the earlier output.
  fs::remove(chapter_path("va", "ca1"));
  EXPECT_EQ(h_.err("export_txt", {{"bookId", book_}}), "章节文件不存在: " + chapter_path("va", "ca1").string());
  EXPECT_EQ(read_file(path), before);

  // A folder where the file should go: the write fails and leaves nothing behind.
  fs::create_directory(exports() / "第一章.txt");
  // A failed call yields no value.
  EXPECT_FALSE(h_.call("export_chapter_txt", {{"bookId", book_}, {"chapterId", "cb1"}}).has_value());
  // Only the earlier book file and the blocking folder remain; no partial file is left.
  EXPECT_EQ(names_in(exports()), (std::vector<std::string>{"第一章.txt", "长夜.txt"}));
}

}  // namespace
}  // namespace testing_support
