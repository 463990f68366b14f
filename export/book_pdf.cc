/*
 * Typesets a book selection as a PDF: the title, then volume headings, chapter headings and body
 * paragraphs, pushed in reading order into a pdf::Document. A small writer remembers the current
 * font size and applies it to every element it adds. render_book_pdf checks the save path and
 * loads a CJK font before building anything. It then reads each chapter's stored body, converts it
 * to plain text and splits it into paragraphs.
 */
#include "export/book_pdf.h"

#include <fmt/format.h>

#include "core/text_space.h"
#include "export/export_target.h"
#include "export/export_text.h"
#include "export/pdf_document.h"
#include "store/book_files.h"

namespace exporting {

namespace {

using pdf::Margins;

// Fills the document with each element set at the size current when it is added.
class BookWriter {
 public:
  explicit BookWriter(pdf::Document& doc) : doc_(doc) {}
  // The size persists, and every later text, heading and gap uses it, which is why each heading
  // block sets the size back to 14 afterwards.
  void size(int points) { size_ = points; }
  void text(std::string t) { doc_.push(pdf::styled(pdf::paragraph(std::move(t)), style())); }
  // Headings are marked to stay with the element that follows them.
  void heading(std::string t) { doc_.push(pdf::kept_with_next(pdf::styled(pdf::paragraph(std::move(t)), style()))); }
  void gap(double margin_mm) {
    // A padded break with the given margin above and below, styled at the current size like the
    // text.
    doc_.push(pdf::styled(pdf::padded_break(Margins{margin_mm, 0, margin_mm, 0}, 1), style()));
  }

 private:
  pdf::Style style() const { return pdf::Style{size_, std::nullopt, false, false}; }
  pdf::Document& doc_;
  int size_ = 14;
};

}  // namespace

std::vector<std::string> split_book_paragraphs(const std::string& plain_text) {
  std::vector<std::string> out;
  size_t pos = 0;
  // `<=` lets one more pass run when pos lands exactly on the end, which yields an empty piece
  // that is dropped. For example, "a\n\n\n\nb" gives "a", then an empty piece at 3 that is
  // skipped, then "b".
  while (pos <= plain_text.size()) {
    size_t end = plain_text.find("\n\n", pos);
    if (end == std::string::npos) end = plain_text.size();
    std::string piece(core::trim_space(std::string_view(plain_text).substr(pos, end - pos)));
    if (!piece.empty()) {
      std::replace(piece.begin(), piece.end(), '\n', ' ');
      out.push_back(std::move(piece));
    }
    // Steps past the pair of newlines; after the last piece, pos exceeds the size and ends the
    // loop.
    pos = end + 2;
  }
  return out;
}

core::Result<std::string> render_book_pdf(const std::string& book_id, const std::vector<ExportVolume>& volumes,
                                          const std::string& title, const std::string& save_path,
                                          const FontCandidates& fonts) {
  auto path = export_target(save_path, ".pdf");
  if (!path) return core::fail(path.error());
  auto family = load_cjk_font_family(fonts);
  if (!family) return core::fail(family.error());

  pdf::Document doc(*family);
  BookWriter w(doc);
  w.size(24);
  w.text(title);
  w.gap(10);
  w.size(14);

  // One volume with at most one chapter prints no volume heading. Chapter headings appear only in
  // volumes holding two or more chapters.
  const bool lone_chapter = volumes.size() == 1 && volumes[0].chapters.size() <= 1;
  for (const auto& volume : volumes) {
    if (!lone_chapter) {
      w.gap(6);
      w.size(18);
      w.heading(volume.title);
      w.gap(3);
      w.size(14);
    }
    const bool chapter_headings = volume.chapters.size() >= 2;
    for (const auto& chapter : volume.chapters) {
      if (chapter_headings) {
        w.size(16);
        w.heading(chapter.title);
        w.gap(2);
        w.size(14);
      }
      auto body = store::read_chapter_file(book_id, volume.id, chapter.id);
      // Any unreadable chapter aborts the export. Rendering only happens after every chapter is
      // read, so no file is written at the path.
      if (!body) return core::fail(body.error());
      for (auto& piece : split_book_paragraphs(html_to_plain_text(*body))) w.text(std::move(piece));
      w.gap(4);
    }
  }

  if (auto st = pdf::render_to_file(doc, *path); !st) return core::fail(fmt::format("PDF 渲染失败: {}", st.error()));
  return *path;
}

}  // namespace exporting
