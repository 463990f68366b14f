#pragma once
// The chapter commands: a chapter is an entry in one volume's list of catalog.json plus its
// Markdown file in that volume's folder. A version is kept before content changes and before
// deletion.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_write.h"
#include "core/result.h"
#include "library/requests.h"
#include "store/catalog_cache.h"
#include "store/records.h"

namespace library {

// The book whose catalog holds the chapter: `book_id` when given and it holds it; otherwise the
// one book (in list_books order) that does. An id held by several books is refused.
core::Result<std::string> find_chapter_book(std::string_view chapter_id,
                                            const std::optional<std::string>& book_id = std::nullopt);

// The refusal of a chapter id that several books hold, naming how many.
std::string chapter_in_several_books(std::string_view chapter_id, size_t books);

// Removes the entry at `index` from the volume's chapter list and returns it.
store::CatalogChapter take_catalog_chapter(store::CatalogVolume& volume, size_t index);

// Stores the catalog of a change whose files are in place (`files_done`: every file step done,
// old copies removed). A noted change stands whatever fails here, for its text is stored: the
// note is settled once more, and what still fails stays noted for the next open. Unnoted, a
// failed catalog write is the error (nothing changed then). The caller stores the book totals;
// totals that fail to store are compared again at the next open.
core::Result<store::SharedCatalog> store_changed_catalog(std::string_view book_id, store::Catalog&& catalog,
                                                        bool noted, bool files_done = true);

// Writes the catalog without the chapter and removes its file from `folder`; an error means that
// the chapter is still listed and its file in place. The caller stores the book totals.
core::Result<store::SharedCatalog> remove_listed_chapter(std::string_view book_id, store::Catalog&& catalog,
                                                         std::string_view folder, std::string_view chapter_id);

// The refusals of a chapter id that the book does not hold and of a volume it lacks: the local
// API answers them as 404.
std::string chapter_not_found(std::string_view chapter_id);
std::string target_volume_missing(std::string_view volume_id);

// The ChapterList as compact JSON text, written directly: it holds every chapter's text. An
// entry whose chapter or volume id is no plain file name (a hand edit) is left out and named,
// one text each, under a last key "skipped", present only then.
core::Result<std::string> get_chapters(std::string book_id);
core::Result<core::ojson> create_chapter(CreateChapterRequest chapter);
// create_chapter with the chapter put at `position` of its volume's list (at its end when past
// it), every volume's chapters then numbered by their order; without one it is appended.
core::Result<core::ojson> create_chapter_at(CreateChapterRequest chapter, std::optional<uint64_t> position);
core::Result<core::ojson> update_chapter(std::string id, UpdateChapterRequest data,
                                         std::optional<std::string> book_id = std::nullopt);
core::Status delete_chapter(std::string id, std::optional<std::string> book_id = std::nullopt);
core::Status reorder_chapters(std::string book_id, std::vector<std::string> ids);

}  // namespace library
