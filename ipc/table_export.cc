// Commands of the exports: whole books, chapters, the unified export and the research PDF.
#include "export/book_text_export.h"
#include "export/research_pdf.h"
#include "export/unified_export.h"
#include "ipc/command_table.h"

namespace ipc {

using std::optional;
using std::string;

// The book exports are bound directly, since their parameters match the argument keys one to one.
// Lambdas wrap the two exports that take a save path decoded as core::PathText.
std::vector<CommandRow> export_commands() {
  return {
      sync("export_txt", exporting::export_txt, arg<string>("bookId")),
      sync("export_epub", exporting::export_epub, arg<string>("bookId")),
      sync("export_docx", exporting::export_docx, arg<string>("bookId")),
      sync("export_markdown", exporting::export_markdown, arg<string>("bookId")),
      sync("export_book", exporting::export_book, arg<string>("bookId")),
      // The exports that lay out whole books and reports run off the window's thread.
      task(
          "unified_export",
          [](const string& book_id, const string& mode, const optional<string>& target_id, const string& format,
             const string& save_path) {
            // No fonts are passed, so unified_export falls back to its default font candidates.
            return exporting::unified_export(book_id, mode, target_id, format, save_path);
          },
          arg<string>("bookId"), arg<string>("mode"), arg<optional<string>>("targetId"), arg<string>("format"),
          arg<core::PathText>("savePath")),
      sync("export_chapter_txt", exporting::export_chapter_txt, arg<string>("bookId"), arg<string>("chapterId")),
      task(
          "export_lab_research_pdf",
          [](const string& title, const string& module, const string& content, int64_t updated_at,
             uint64_t word_count, const string& save_path) {
            // updatedAt and wordCount are decoded as signed and unsigned 64-bit integers before
            // the body runs. All six values are passed on in key order.
            return exporting::export_lab_research_pdf(title, module, content, updated_at, word_count, save_path);
          },
          arg<string>("title"), arg<string>("module"), arg<string>("content"), arg<int64_t>("updatedAt"),
          arg<uint64_t>("wordCount"), arg<core::PathText>("savePath")),
  };
}

}  // namespace ipc
