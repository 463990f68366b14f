#pragma once
// Reading and writing a book folder's files: book.json, catalog.json and the chapter files.
#include <optional>
#include <string>
#include <string_view>

#include "core/files.h"
#include "core/result.h"
#include "store/catalog_cache.h"
#include "store/records.h"
#include "store/word_count_cache.h"

namespace store {

core::Status ensure_book_dirs(std::string_view book_id);
core::Status ensure_volume_dir(std::string_view book_id, std::string_view volume_id);

core::Result<BookMeta> read_book_meta(std::string_view book_id);
// "Book meta not found: {}" unless the book's book.json is there: writers that would create
// the book folder check first, so no folder without book.json is ever made.
core::Status check_book_exists(std::string_view book_id);
core::Status write_book_meta(std::string_view book_id, const BookMeta& meta);

// A missing catalog.json reads as an empty catalog of the given book.
core::Result<Catalog> read_catalog(std::string_view book_id);
// The same without a copy, for readers that only look.
core::Result<SharedCatalog> read_catalog_shared(std::string_view book_id);
core::Status write_catalog(std::string_view book_id, const Catalog& catalog);
// Writes a catalog the caller is done changing and hands it back shared, without a copy.
core::Result<SharedCatalog> write_catalog_kept(std::string_view book_id, Catalog&& catalog);
// Writes a catalog already shared; it stays the one readers get back.
core::Status write_catalog_shared(std::string_view book_id, const SharedCatalog& catalog);

// write_catalog_shared in two steps (core::stage_file_write): the catalog's text is staged and
// flushed beside catalog.json while other work goes on, and placed after it. Readers see the
// old catalog until it is placed; one never placed is discarded.
struct StagedCatalog {
  core::StagedWrite write;
  std::string text;
  bool exact = true;  // the text reads back as exactly this catalog
};
core::Result<StagedCatalog> stage_catalog(std::string_view book_id, const Catalog& catalog);
core::Status place_catalog(std::string_view book_id, StagedCatalog staged, const SharedCatalog& catalog);

core::Result<std::string> read_chapter_file(std::string_view book_id, std::string_view volume_id,
                                            std::string_view chapter_id);
core::Status write_chapter_file(std::string_view book_id, std::string_view volume_id, std::string_view chapter_id,
                                std::string_view content);

// Moves a chapter file between volume folders of a book; nothing to do when the source is
// absent or a part is not one plain path component (no file of the book can be named so).
core::Status move_chapter_file(std::string_view book_id, std::string_view from_volume_id,
                               std::string_view to_volume_id, std::string_view chapter_id);

// Deletes the chapter file when something is at its path (links are removed, not followed).
core::Status remove_chapter_file(std::string_view book_id, std::string_view volume_id, std::string_view chapter_id);

// Parses the two files' texts (also used by the watcher and the local API).
core::Result<BookMeta> parse_book_meta(std::string_view text);
core::Result<Catalog> parse_catalog(std::string_view text);

// Recounts a book's words and chapters from its chapter files and stores them in book.json.
core::Status refresh_book_stats(std::string_view book_id, const std::vector<CatalogVolume>& volumes);

// The same in two steps, for a command whose files are still being written: book.json with the
// totals is staged (not placed) from the files as they are, except the one chapter file that the
// command is writing, whose count it gives. Takes no book lock: the caller holds it.
core::Result<core::StagedWrite> stage_book_stats(std::string_view book_id, const std::vector<CatalogVolume>& volumes,
                                                 const std::optional<WrittenChapter>& written);

}  // namespace store
