/*
 * Moves the chapters of a volume being deleted into the default volume, first in the catalog and
 * then on disk, and removes the emptied volume folder. finish_volume_removal calls
 * move_entries_to_default on the catalog, then moves each chapter file whose copy is not yet in
 * the default folder. remove_volume_folder runs after the caller has stored the catalog, and keeps
 * any folder that still holds a chapter file.
 */
#include "library/volume_removal.h"

#include <fmt/format.h>

#include "core/files.h"
#include "core/time_stamp.h"
#include "safety/chapter_change_settle.h"
#include "store/book_files.h"
#include "store/paths.h"

namespace library {

namespace fs = std::filesystem;

// Gathers chapters from every entry with that id, so duplicates count: a volume "v1" listed twice
// with chapters a,b and c yields a,b,c, appended in that order to the end of the default volume.
std::vector<std::string> move_entries_to_default(store::Catalog& catalog, std::string_view volume_id) {
  std::vector<store::CatalogChapter> kept;
  for (auto& v : catalog.volumes) {
    if (v.id != volume_id) continue;
    for (auto& c : v.chapters) kept.push_back(std::move(c));
  }
  std::erase_if(catalog.volumes, [&](const store::CatalogVolume& v) { return v.id == volume_id; });
  std::vector<std::string> ids;
  // With no chapters to move, no default volume is made.
  if (kept.empty()) return ids;
  auto& fallback = safety::volume_for_folder(catalog, std::string(kDefaultVolumeId), core::utc_now_rfc3339());
  for (auto& c : kept) {
    ids.push_back(c.id);
    c.volume_id.reset();
    fallback.chapters.push_back(std::move(c));
  }
  return ids;
}

// A link or plain file at the folder's path is removed without looking inside. A folder is kept
// when its listing fails or any ".md" file remains; other files go with it.
void remove_volume_folder(std::string_view book_id, std::string_view volume_id) {
  // An id that is not one path component never names a folder of this book.
  if (volume_id == kDefaultVolumeId || !core::is_plain_component(volume_id) || !core::is_plain_component(book_id))
    return;
  fs::path dir = store::book_dir(book_id) / "volumes" / fs::path(volume_id);
  std::error_code ec;
  if (fs::symlink_status(dir, ec).type() == fs::file_type::not_found) return;
  if (fs::is_directory(fs::symlink_status(dir, ec))) {
    auto names = core::list_dir_names(dir);
    if (!names) return;
    for (const auto& name : *names) {
      if (fs::path(name).extension() == ".md") return;
    }
  }
  fs::remove_all(dir, ec);
}

void finish_volume_removal(std::string_view book_id, store::Catalog& catalog, std::string_view volume_id) {
  std::vector<std::string> moved = move_entries_to_default(catalog, volume_id);
  // The default volume's own chapters already sit in the default folder, so no file moves.
  if (volume_id == kDefaultVolumeId) return;
  // Moves that happened before the cut find no file left; the others happen now.
  for (const auto& id : moved) {
    fs::path target = store::chapter_file_path(book_id, kDefaultVolumeId, id);
    // A move that does not happen leaves the file in the volume folder, which remove_volume_folder
    // then keeps.
    if (!core::path_status_readable(target)) (void)store::move_chapter_file(book_id, volume_id, kDefaultVolumeId, id);
  }
}

}  // namespace library
