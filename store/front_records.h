#pragma once
// Books, volumes and chapters as the front end receives them.
#include <sys/stat.h>

#include <string>

#include "core/json_write.h"
#include "core/result.h"
#include "store/records.h"

namespace store {

// A book with its tags as JSON text; `coverFile` names its cover file and `coverSize` gives its
// size in bytes (both null without one); `coverThumb` names its thumbnail while that is fresh;
// `coverData` is always null, as the picture's bytes never travel with the list.
core::Result<core::ojson> build_book_entry(const BookMeta& meta);

// A thumbnail written no earlier than its cover was made from it: a cover replaced since (by
// hand, or by a restore) leaves the thumbnail older.
bool cover_thumb_fresh(const struct stat& cover, const struct stat& thumb);

core::ojson volume_entry(std::string_view book_id, const CatalogVolume& volume);
// `volume_id` is the entry's own field, which may be null while the chapter sits in a volume.
core::ojson chapter_entry(std::string_view book_id, const CatalogChapter& chapter,
                          const std::optional<std::string>& volume_id, std::string content);

// Appends exactly the bytes of to_compact(chapter_entry(...)) without building the value: a
// book's listing holds every chapter's text, and one copy of it is enough. `content` must be
// UTF-8 (as chapter files are read).
void append_chapter_entry(std::string& out, std::string_view book_id, const CatalogChapter& chapter,
                          const std::optional<std::string>& volume_id, std::string_view content);

}  // namespace store
