#pragma once
// Deleting a volume whose catalog entries still list chapters (a hand-edited catalog that names
// the volume twice) moves those chapters into the default volume, one file at a time. The
// deletion is noted in the book folder before the first move, so that the next open finishes a
// deletion that a killed process left with the volume half-emptied.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "store/records.h"
#include "store/volume_removal_note.h"

namespace library {

using store::kDefaultVolumeId;
using store::volume_removal_path;
using store::note_volume_removal;
using store::clear_volume_removal;
using store::read_volume_removal;

// Takes every entry of the volume out of `catalog` and appends their chapters (volumeId cleared)
// to the default volume, made when missing. Returns the chapters moved.
std::vector<std::string> move_entries_to_default(store::Catalog& catalog, std::string_view volume_id);

// Removes the volume's folder unless a chapter file is still in it (a file that could not be
// moved out is never lost with its folder).
void remove_volume_folder(std::string_view book_id, std::string_view volume_id);

// Finishes the noted deletion on disk and in `catalog`: the chapter files still in the volume's
// folder move to the default folder and the entries follow. The caller stores the catalog, then
// removes the folder and the note.
void finish_volume_removal(std::string_view book_id, store::Catalog& catalog, std::string_view volume_id);

}  // namespace library
