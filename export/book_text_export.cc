/*
 * Builds whole-book TXT and Markdown exports and single-chapter TXT exports in the exports folder
 * under the data root. Each export creates that folder and locks the book while it reads metadata,
 * catalog and chapter files. It then writes the result with write_export_file, under a name
 * derived from a title. The two whole-book formats differ only in a BookLayout: heading templates,
 * body treatment and extension. EPUB and DOCX answer a fixed error.
 */
#include "export/book_text_export.h"

#include <fmt/format.h>

#include "core/files.h"
#include "export/export_file.h"
#include "export/export_target.h"
#include "export/export_text.h"
#include "store/book_files.h"
#include "store/book_lock.h"
#include "store/paths.h"

namespace exporting {

namespace {

// Created on every export, so a removed exports folder is made again.
core::Result<std::filesystem::path> make_exports_dir() {
  auto dir = store::data_root() / "exports";
  if (auto st = core::create_dir_all_0777(dir); !st) return core::fail(st.error());
  return dir;
}

// The headings of one book export and how each body is turned into text.
struct BookLayout {
  // Each template takes the title through one "{}". They are checked only at run time, through
  // fmt::runtime.
  const char* book;
  const char* volume;
  const char* chapter;
  // True turns the stored HTML bodies into plain text; false writes them exactly as stored.
  bool plain_body;
  const char* extension;
};

core::Result<std::string> export_whole_book(const std::string& book_id, const BookLayout& layout) {
  auto dir = make_exports_dir();
  if (!dir) return core::fail(dir.error());
  // Held so that a chapter moving between folders is never seen half-way.
  store::BookGuard guard = store::lock_book(book_id);
  auto meta = store::read_book_meta(book_id);
  if (!meta) return core::fail(meta.error());
  auto catalog = store::read_catalog(book_id);
  if (!catalog) return core::fail(catalog.error());

  std::string text = fmt::format(fmt::runtime(layout.book), meta->title);
  for (const auto& volume : catalog->volumes) {
    // A volume without chapters is left out entirely, heading included.
    if (volume.chapters.empty()) continue;
    text += fmt::format(fmt::runtime(layout.volume), volume.title);
    for (const auto& chapter : volume.chapters) {
      text += fmt::format(fmt::runtime(layout.chapter), chapter.title);
      auto body = store::read_chapter_file(book_id, volume.id, chapter.id);
      if (!body) return core::fail(body.error());
      // Each body is followed by a newline. With the TXT layout, a book "T" with volume "V" and
      // chapter "C" starts "T\n\n\n=== V ===\n\n\nC\n\n", and the body comes next.
      text += layout.plain_body ? html_to_plain_text(*body) : *body;
      text += '\n';
    }
  }
  // The file name comes from the title alone, so books sharing a title export to the same path.
  auto path = *dir / export_file_name(meta->title, layout.extension);
  if (auto st = write_export_file(path, text); !st) return core::fail(st.error());
  return path.string();
}

}  // namespace

core::Result<std::string> export_txt(const std::string& book_id) {
  return export_whole_book(book_id, {"{}\n\n", "\n=== {} ===\n\n", "\n{}\n\n", true, ".txt"});
}

core::Result<std::string> write_book_markdown(const std::string& book_id) {
  return export_whole_book(book_id, {"# {}\n\n", "\n## {}\n\n", "\n### {}\n\n", false, ".md"});
}

// This and export_book both produce exactly the Markdown export.
core::Result<std::string> export_markdown(const std::string& book_id) { return write_book_markdown(book_id); }

core::Result<std::string> export_book(const std::string& book_id) { return write_book_markdown(book_id); }

core::Result<std::string> export_chapter_txt(const std::string& book_id, const std::string& chapter_id) {
  auto dir = make_exports_dir();
  if (!dir) return core::fail(dir.error());
  store::BookGuard guard = store::lock_book(book_id);
  auto catalog = store::read_catalog(book_id);
  if (!catalog) return core::fail(catalog.error());

  // The first match inside a volume, the last volume holding the chapter.
  const store::CatalogChapter* found = nullptr;
  const store::CatalogVolume* found_in = nullptr;
  for (const auto& volume : catalog->volumes) {
    for (const auto& chapter : volume.chapters) {
      if (chapter.id == chapter_id) {
        found = &chapter;
        found_in = &volume;
        break;
      }
    }
  }
  // The catalog is the only authority: a chapter file not listed there cannot be exported.
  if (!found) return core::fail(fmt::format("章节不存在: {}", chapter_id));

  auto body = store::read_chapter_file(book_id, found_in->id, chapter_id);
  if (!body) return core::fail(body.error());
  auto path = *dir / export_file_name(found->title, ".txt");
  // Unlike the whole-book exports, no heading is added; the file holds only the chapter's plain
  // text, named after the chapter title.
  if (auto st = write_export_file(path, html_to_plain_text(*body)); !st) return core::fail(st.error());
  return path.string();
}

// Refused whatever the book; no folder is created and no lock is taken.
core::Result<std::string> export_epub(const std::string&) {
  return core::fail("暂不支持 EPUB 导出，请使用 TXT、Markdown 或 PDF。");
}

core::Result<std::string> export_docx(const std::string&) {
  return core::fail("暂不支持 DOCX 导出，请使用 TXT、Markdown 或 PDF。");
}

}  // namespace exporting
