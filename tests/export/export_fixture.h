#pragma once
// A small book written straight into a fresh data root: catalog order differs from sortOrder,
// one volume is empty, and the bodies are held as HTML and as Markdown.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "store/book_files.h"
#include "tests/support/temp_home.h"

namespace testing_support {

// The standard output of a shell command (the poppler tools that read the PDFs back).
inline std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

class ExportBookTest : public HomeTest {
 protected:
  CommandHarness h_;
  const std::string book_ = "book1";

  static constexpr const char* kHtmlBody = "<p>他说：&quot;走吧&quot;</p><p>A &amp;lt; B&nbsp;&#39;C&#39;</p>";
  static constexpr const char* kHtmlPlain = "他说：\"走吧\"A < B 'C'";
  static constexpr const char* kMarkdownBody =
      "# 起\n\n**粗体** 与 ~~删除~~ 和 `代码`\n- 列表\n***\n1. 第一条\r\n&amp; 保留\n";
  static constexpr const char* kMarkdownPlain = "起\n\n粗体 与 删除 和 代码\n列表\n\n第一条\n&amp; 保留";

  void SetUp() override {
    store::BookMeta meta;
    meta.id = book_;
    meta.title = "长夜";
    meta.status = "draft";
    ASSERT_TRUE(store::write_book_meta(book_, meta));
    store::Catalog catalog{book_, {volume("vb", "上卷", 2, {chapter("cb2", "第二章", 5), chapter("cb1", "第一章", 1)}),
                                   volume("ve", "空卷", 0, {}), volume("va", "下卷", 1, {chapter("ca1", "尾声", 0)})}};
    ASSERT_TRUE(store::write_catalog(book_, catalog));
    ASSERT_TRUE(store::write_chapter_file(book_, "vb", "cb2", kHtmlBody));
    ASSERT_TRUE(store::write_chapter_file(book_, "vb", "cb1", kMarkdownBody));
    ASSERT_TRUE(store::write_chapter_file(book_, "va", "ca1", "尾声正文"));
  }

  static store::CatalogChapter chapter(std::string id, std::string title, int64_t sort) {
    store::CatalogChapter c;
    c.id = std::move(id);
    c.title = std::move(title);
    c.sort_order = sort;
    c.status = "draft";
    return c;
  }
  static store::CatalogVolume volume(std::string id, std::string title, int64_t sort,
                                     std::vector<store::CatalogChapter> chapters) {
    store::CatalogVolume v;
    v.id = std::move(id);
    v.title = std::move(title);
    v.sort_order = sort;
    v.chapters = std::move(chapters);
    return v;
  }
  store::Catalog catalog() const { return store::read_catalog(book_).value(); }
  void set_catalog(const store::Catalog& c) const { ASSERT_TRUE(store::write_catalog(book_, c)); }
  void set_title(const std::string& title) const {
    auto meta = store::read_book_meta(book_).value();
    meta.title = title;
    ASSERT_TRUE(store::write_book_meta(book_, meta));
  }
  fs::path exports() const { return home_.data_root() / "exports"; }
  fs::path chapter_path(const std::string& volume, const std::string& chapter) const {
    return home_.data_root() / "books" / book_ / "volumes" / volume / (chapter + ".md");
  }
  // The names in a folder, to show that no temporary or partial file was left behind.
  static std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

}  // namespace testing_support
