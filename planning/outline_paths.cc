/*
 * Computes where a book's outline workshop lives by joining fixed names onto store::book_dir,
 * without touching the disk; every path sits under outline_dir.
 */
#include "planning/outline_paths.h"

#include "store/paths.h"

namespace planning {

fs::path outline_dir(std::string_view book_id) { return store::book_dir(book_id) / "outline"; }
fs::path outline_meta_path(std::string_view book_id) { return outline_dir(book_id) / "_meta.md"; }
fs::path outline_editor_prompt_path(std::string_view book_id) { return outline_dir(book_id) / "editor_prompt.md"; }
fs::path outline_basic_dir(std::string_view book_id) { return outline_dir(book_id) / "basic"; }
fs::path outline_detail_dir(std::string_view book_id) { return outline_dir(book_id) / "detail"; }
// Kind folders sit one level deeper, under outline/structure, as in structure/characters.
fs::path outline_entity_dir(std::string_view book_id, std::string_view folder) {
  return outline_dir(book_id) / "structure" / fs::path(folder);
}
fs::path outline_plot_dir(std::string_view book_id) { return outline_dir(book_id) / "plot"; }
// The plot events file is built from the plot folder, so the two always move together.
fs::path plot_events_path(std::string_view book_id) { return outline_plot_dir(book_id) / "events.json"; }

}  // namespace planning
