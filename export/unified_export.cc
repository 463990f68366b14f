/*
 * Exports a book, one volume or one chapter of it as Markdown, plain text or PDF. unified_export
 * holds the book lock, reads the catalog and the book metadata, and has select turn the mode and
 * target id into a Selection of volumes and chapters with a title. The format picks a TextPieces
 * set of heading templates. PDF has no such set and goes to render_book_pdf instead. For the other
 * formats, compose reads each chapter file in selection order and joins the bodies under headings,
 * and the result is written to the checked destination path, which becomes the answer.
 */
#include "export/unified_export.h"

#include <fmt/format.h>

#include "core/files.h"
#include "export/export_file.h"
#include "export/book_pdf.h"
#include "export/export_target.h"
#include "export/export_text.h"
#include "export/export_volume.h"
#include "store/book_files.h"
#include "store/book_lock.h"

namespace exporting {

namespace {

// The volumes and chapters to export, in catalog order, and the title used for the top heading or
// passed to the PDF.
struct Selection {
  std::vector<ExportVolume> volumes;
  std::string title;
};

// Copies only ids and titles, keeping chapter order; no chapter text is read here.
ExportVolume to_export_volume(const store::CatalogVolume& volume) {
  ExportVolume out{volume.id, volume.title, {}};
  out.chapters.reserve(volume.chapters.size());
  for (const auto& chapter : volume.chapters) out.chapters.push_back({chapter.id, chapter.title});
  return out;
}

// Chapter mode takes the first chapter with target_id found in any volume and wraps it in a
// one-chapter copy of its volume, titled by the chapter. Volume mode takes the first matching
// volume whole. Book mode takes every volume under the book title and ignores target_id. Any other
// mode, or a missing target for chapter or volume, fails.
core::Result<Selection> select(const store::Catalog& catalog, const std::string& book_title, const std::string& mode,
                               const std::optional<std::string>& target_id) {
  if (mode == "chapter") {
    if (!target_id) return core::fail("chapter mode 需要 target_id");
    for (const auto& volume : catalog.volumes) {
      for (const auto& chapter : volume.chapters) {
        if (chapter.id == *target_id)
          return Selection{{ExportVolume{volume.id, volume.title, {{chapter.id, chapter.title}}}}, chapter.title};
      }
    }
    return core::fail(fmt::format("章节不存在: {}", *target_id));
  }
  if (mode == "volume") {
    if (!target_id) return core::fail("volume mode 需要 target_id");
    for (const auto& volume : catalog.volumes) {
      if (volume.id == *target_id) return Selection{{to_export_volume(volume)}, volume.title};
    }
    return core::fail(fmt::format("卷不存在: {}", *target_id));
  }
  if (mode == "book") {
    // An empty catalog still gives a selection, with no volumes; compose then returns empty text.
    Selection all{{}, book_title};
    for (const auto& volume : catalog.volumes) all.volumes.push_back(to_export_volume(volume));
    return all;
  }
  return core::fail(fmt::format("未知导出模式: {}", mode));
}

// Heading templates, each filled with one title through fmt::runtime. Also holds the text put
// between volumes and whether bodies go through html_to_plain_text.
struct TextPieces {
  const char* title;
  const char* volume;
  const char* chapter;
  const char* between_volumes;
  bool plain_body;
};

// Headings appear only where they separate something. The book title appears with two or more
// volumes, or one volume of two or more chapters. Volume titles appear only with two or more
// volumes, and chapter titles only in a volume of two or more chapters. Example: one volume with
// one chapter gives just that body and a newline.
core::Result<std::string> compose(const std::string& book_id, const Selection& selection, const TextPieces& pieces) {
  const auto& volumes = selection.volumes;
  const size_t n = volumes.size();
  std::string text;
  if (n >= 2 || (n == 1 && volumes[0].chapters.size() >= 2))
    text += fmt::format(fmt::runtime(pieces.title), selection.title);
  for (size_t v = 0; v < n; ++v) {
    const auto& volume = volumes[v];
    if (n >= 2) text += fmt::format(fmt::runtime(pieces.volume), volume.title);
    const bool chapter_headings = volume.chapters.size() >= 2;
    for (const auto& chapter : volume.chapters) {
      if (chapter_headings) text += fmt::format(fmt::runtime(pieces.chapter), chapter.title);
      auto body = store::read_chapter_file(book_id, volume.id, chapter.id);
      // The first unreadable chapter fails the whole export, so no partial file is written.
      if (!body) return core::fail(body.error());
      text += pieces.plain_body ? html_to_plain_text(*body) : *body;
      text += '\n';
    }
    // The separator goes only between volumes, never after the last.
    if (v + 1 < n) text += pieces.between_volumes;
  }
  return text;
}

}  // namespace

core::Result<std::string> unified_export(const std::string& book_id, const std::string& mode,
                                         const std::optional<std::string>& target_id, const std::string& format,
                                         const std::string& save_path, const FontCandidates& fonts) {
  // Held so that a chapter moving between folders is never seen half-way.
  store::BookGuard guard = store::lock_book(book_id);
  auto catalog = store::read_catalog(book_id);
  if (!catalog) return core::fail(catalog.error());
  auto meta = store::read_book_meta(book_id);
  if (!meta) return core::fail(meta.error());
  auto selection = select(*catalog, meta->title, mode, target_id);
  if (!selection) return core::fail(selection.error());

  // Stays null for PDF; it is dereferenced only on the text path, which PDF returns before
  // reaching.
  const TextPieces* pieces = nullptr;
  // Markdown keeps bodies as stored and uses #, ## and ### headings with no separator. Plain text
  // strips HTML, frames volume titles with === and puts --- between volumes.
  static constexpr TextPieces markdown{"# {}\n\n", "## {}\n\n", "### {}\n\n", "", false};
  static constexpr TextPieces plain{"{}\n\n", "=== {} ===\n\n", "{}\n\n", "\n---\n\n", true};
  if (format == "md") {
    pieces = &markdown;
  } else if (format == "txt") {
    pieces = &plain;
  } else if (format != "pdf") {
    return core::fail(fmt::format("未知导出格式: {}", format));
  }
  // The destination is checked before the book is read and laid out.
  auto path = export_target(save_path, "." + format);
  if (!path) return core::fail(path.error());
  // PDF lays out from the chapter list itself; compose never runs for it.
  if (format == "pdf") return render_book_pdf(book_id, selection->volumes, selection->title, *path, fonts);

  auto text = compose(book_id, *selection, *pieces);
  if (!text) return core::fail(text.error());
  if (auto st = write_export_file(*path, *text); !st) return core::fail(st.error());
  // The answer is the path actually written, as export_target derived it from save_path and the
  // extension.
  return *path;
}

}  // namespace exporting
