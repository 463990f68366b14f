#pragma once
// Deleting a volume whose catalog entries still list chapters moves those chapters into the
// default volume one file at a time (library/volume_removal.h). The deletion is noted in the
// book folder before the first move, so that the next open finishes one a killed process left
// half-done. The note lives here, beside the chapter change note, so the integrity check reads
// it as the rescan does.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace store {

inline constexpr std::string_view kDefaultVolumeId = "default";

std::filesystem::path volume_removal_path(std::string_view book_id);

// Writes the note (atomically, replacing a link in its place rather than writing through it);
// a failure stops the deletion before it touches anything.
core::Status note_volume_removal(std::string_view book_id, std::string_view volume_id);
void clear_volume_removal(std::string_view book_id);
// The volume whose deletion a cut-off process left half-done; nothing when there is none, an
// error naming the note when it cannot be read or names a volume folder (or the default one)
// that is a link (it is then left alone).
core::Result<std::optional<std::string>> read_volume_removal(std::string_view book_id);

}  // namespace store
