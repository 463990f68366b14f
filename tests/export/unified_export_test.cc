/*
 * Tests the unified_export command, which takes a bookId, a mode of book, volume or chapter, an
 * optional targetId, a format and a savePath, and writes one file. The fixture's args() builds
 * that request with its save path under out_dir() and leaves targetId out when given none(). SetUp
 * creates out_dir after the base fixture has set up the book. The tests fix each mode's and
 * format's output, how the extension is added, which copy of a repeated chapter is read, and the
 * order in which argument, book and destination errors are reported.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "export/export_text.h"

#include "tests/export/export_fixture.h"

namespace testing_support {
namespace {

using core::json;
using exporting::replace_all;

class UnifiedExportTest : public ExportBookTest {
 protected:
  fs::path out_dir() const { return home_.home() / "out"; }
  // name is the save path's file name without extension; the command appends the format's
  // extension.
  json args(const std::string& mode, const json& target, const std::string& format,
            const std::string& name = "导出") const {
    json a = {{"bookId", book_}, {"mode", mode}, {"format", format}, {"savePath", (out_dir() / name).string()}};
    // Only a discarded target leaves out the key; a JSON null is still sent as targetId.
    if (!target.is_discarded()) a["targetId"] = target;
    return a;
  }
  static json none() { return json(json::value_t::discarded); }
  void SetUp() override {
    ExportBookTest::SetUp();
    // Every save path points into this folder, so it must exist before any test runs.
    fs::create_directory(out_dir());
  }
};

TEST_F(UnifiedExportTest, ModesAndFormatsComposeTheirHeadings) {
  const std::string html = kHtmlBody, md = kMarkdownBody, plain_html = kHtmlPlain, plain_md = kMarkdownPlain;
  struct Case {
    std::string mode;
    json target;
    std::string format;
    std::string text;
  };
  // A txt book export puts a --- line before each later volume and keeps the empty 空卷 heading; md
  // keeps that heading with no separator; book mode ignores the target; vb's volume export opens
  // with its name as a top heading, and the empty ve gives an empty file.
  const Case cases[] = {
      {"book", none(), "txt",
       "长夜\n\n=== 上卷 ===\n\n第二章\n\n" + plain_html + "\n第一章\n\n" + plain_md +
           "\n\n---\n\n=== 空卷 ===\n\n\n---\n\n=== 下卷 ===\n\n尾声正文\n"},
      {"book", "ignored", "md",
       "# 长夜\n\n## 上卷\n\n### 第二章\n\n" + html + "\n### 第一章\n\n" + md + "\n## 空卷\n\n## 下卷\n\n尾声正文\n"},
      {"volume", "vb", "md", "# 上卷\n\n### 第二章\n\n" + html + "\n### 第一章\n\n" + md + "\n"},
      {"volume", "vb", "txt", "上卷\n\n第二章\n\n" + plain_html + "\n第一章\n\n" + plain_md + "\n"},
      {"volume", "va", "md", "尾声正文\n"},
      {"volume", "ve", "txt", ""},
      {"chapter", "cb1", "txt", plain_md + "\n"},
      {"chapter", "cb2", "md", html + "\n"},
  };
  for (const auto& c : cases) {
    const std::string ext = "." + c.format;
    // The file is named after savePath, not the book: 导出 plus the format's extension.
    auto path = h_.ok("unified_export", args(c.mode, c.target, c.format)).get<std::string>();
    EXPECT_EQ(path, (out_dir() / ("导出" + ext)).string()) << c.mode << " " << c.format;
    EXPECT_EQ(read_file(path), c.text) << c.mode << " " << c.target << " " << c.format;
  }
}

TEST_F(UnifiedExportTest, SavePathsKeepOrGainTheExtension) {
  // An extension that matches in any case is kept; otherwise the format's extension is appended.
  EXPECT_EQ(h_.ok("unified_export", args("chapter", "ca1", "txt", "a.TXT")), (out_dir() / "a.TXT").string());
  EXPECT_EQ(h_.ok("unified_export", args("chapter", "ca1", "md", "a.txt")), (out_dir() / "a.txt.md").string());
  EXPECT_EQ(read_file(out_dir() / "a.txt.md"), "尾声正文\n");
}

TEST_F(UnifiedExportTest, AChapterListedTwiceIsTakenFromTheFirstVolume) {
  auto c = catalog();
  // Unlike export_chapter_txt, unified_export reads the first volume that lists the chapter, so
  // the body written under va is not used.
  c.volumes[2].chapters.push_back(chapter("cb1", "重复", 0));
  set_catalog(c);
  write_file(chapter_path("va", "cb1"), "后一卷");
  auto path = h_.ok("unified_export", args("chapter", "cb1", "md")).get<std::string>();
  EXPECT_EQ(read_file(path), std::string(kMarkdownBody) + "\n");
}

TEST_F(UnifiedExportTest, EmptyCatalogGivesAnEmptyFile) {
  // Without a catalog, a book export holds nothing, not even the title.
  fs::remove(home_.data_root() / "books" / book_ / "catalog.json");
  auto path = h_.ok("unified_export", args("book", none(), "md")).get<std::string>();
  EXPECT_EQ(read_file(path), "");
}

TEST_F(UnifiedExportTest, ErrorsInTheOrderTheyAreChecked) {
  // The mode is checked with case first, then the target's presence (absent and null alike), then
  // its existence, then the format; an empty target passes the presence check but fails lookup,
  // and cb1 is not a volume id.
  const std::pair<json, std::string> cases[] = {
      {args("BOOK", none(), "md"), "未知导出模式: BOOK"},
      {args("chapter", none(), "md"), "chapter mode 需要 target_id"},
      {args("chapter", nullptr, "md"), "chapter mode 需要 target_id"},
      {args("chapter", "", "md"), "章节不存在: "},
      {args("chapter", "nope", "doc"), "章节不存在: nope"},  // the target is looked at before the format
      {args("volume", none(), "doc"), "volume mode 需要 target_id"},
      {args("volume", "nope", "md"), "卷不存在: nope"},
      {args("volume", "cb1", "md"), "卷不存在: cb1"},
      {args("book", none(), "PDF"), "未知导出格式: PDF"},
      {args("book", none(), "docx"), "未知导出格式: docx"},
      {json{{"bookId", book_}, {"mode", "book"}, {"format", "md"}},
       "invalid args `savePath` for command `unified_export`: command unified_export missing required key savePath"},
  };
  for (const auto& [a, error] : cases) EXPECT_EQ(h_.err("unified_export", a), error) << a.dump();

  // A number as targetId fails argument typing.
  json bad_type = args("chapter", 7, "md");
  EXPECT_TRUE(h_.err("unified_export", bad_type).starts_with("invalid args `targetId` for command `unified_export`"));

  // Exporting volume va reads ca1, so its missing file is reported by full path.
  fs::remove(chapter_path("va", "ca1"));
  EXPECT_EQ(h_.err("unified_export", args("volume", "va", "txt")),
            "章节文件不存在: " + chapter_path("va", "ca1").string());

  // A missing book is reported after the catalog was read, a broken catalog before the book.
  EXPECT_EQ(h_.err("unified_export", json{{"bookId", "ghost"}, {"mode", "x"}, {"format", "y"}, {"savePath", "/z"}}),
            "Book meta not found: ghost");
  // Even with an unknown mode and format, the missing book is what gets reported.
  EXPECT_EQ(h_.err("unified_export", json{{"bookId", "../ghost"}, {"mode", "x"}, {"format", "y"}, {"savePath", "/z"}}),
            "Book meta not found: ../ghost");
  // A JSON array parses but is not a catalog.
  write_file(home_.data_root() / "books" / book_ / "catalog.json", "[]");
  EXPECT_TRUE(h_.err("unified_export", args("book", none(), "md")).starts_with("Failed to parse catalog: "));
  // With book.json gone, the broken catalog is still what gets reported.
  fs::remove(home_.data_root() / "books" / book_ / "book.json");
  EXPECT_TRUE(h_.err("unified_export", args("book", none(), "md")).starts_with("Failed to parse catalog: "));

  // No failed request left a file in out_dir.
  EXPECT_TRUE(names_in(out_dir()).empty());
}

TEST_F(UnifiedExportTest, TheDestinationIsCheckedFirstAndItsFaultNamed) {
  // A chapter file is missing, so an export that got as far as the book would fail on it.
  fs::remove(chapter_path("va", "ca1"));
  // A regular file that a save path below will try to use as its parent folder.
  write_file(out_dir() / "file", "x");
  // 300 bytes is over the limit before the extension is added; the reported count includes it,
  // e.g. 304 for .txt.
  const std::string long_name(300, 'n');
  struct Case {
    std::string save_path;  // {} stands for the format's extension
    std::string error;
  };
  const Case cases[] = {
      {"", "未指定保存位置，请选择要保存的文件"},
      {(out_dir() / "sub").string() + "/", "保存路径缺少文件名: " + (out_dir() / "sub").string() + "/"},
      {(out_dir() / "folder").string(), "保存位置已有同名文件夹: " + (out_dir() / "folder").string() + "{}"},
      {(out_dir() / long_name).string(),
       "名称过长，无法保存（{n} 字节，最多 255 字节）: " + long_name + "{}"},
      {(out_dir() / "missing" / "书").string(), "保存文件夹不存在: " + (out_dir() / "missing").string()},
      {(out_dir() / "file" / "书").string(), "保存位置的上级不是文件夹: " + (out_dir() / "file").string()},
  };
  // Each format makes its own folder.<ext>, so the name with the extension added collides with a
  // folder.
  for (const char* format : {"md", "txt", "pdf"}) {
    const std::string ext = std::string(".") + format;
    fs::create_directory(out_dir() / ("folder" + ext));
    for (const auto& c : cases) {
      json a = args("book", none(), format);
      a["savePath"] = c.save_path;
      std::string error = c.error;
      replace_all(error, "{}", ext);
      // {n} becomes 300 plus the extension's length.
      replace_all(error, "{n}", std::to_string(long_name.size() + ext.size()));
      EXPECT_EQ(h_.err("unified_export", a), error) << format << " " << c.save_path;
    }
  }
  std::vector<std::string> left = {"file", "folder.md", "folder.pdf", "folder.txt"};
  // Root is not held back by folder permissions, so the read-only case runs only for other users.
  if (::geteuid() != 0) {
    left.insert(left.begin(), "closed");
    fs::create_directory(out_dir() / "closed");
    // The owner may list and enter the folder but not create files in it.
    fs::permissions(out_dir() / "closed", fs::perms::owner_read | fs::perms::owner_exec);
    json a = args("book", none(), "pdf");
    a["savePath"] = (out_dir() / "closed" / "书").string();
    EXPECT_EQ(h_.err("unified_export", a), "没有写入保存文件夹的权限: " + (out_dir() / "closed").string());
  }
  // The checks never create the missing parent folder.
  EXPECT_FALSE(fs::exists(out_dir() / "missing"));
  // Only the entries the test itself made remain.
  EXPECT_EQ(names_in(out_dir()), left);
}

}  // namespace
}  // namespace testing_support
