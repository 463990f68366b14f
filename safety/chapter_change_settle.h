#pragma once
// Finishing or undoing a chapter change that its note (store/chapter_change.h) shows was cut
// off: by a killed process, or by a step that failed after the change's text had landed. The
// rescan settles a note when a book is opened; every chapter change settles a pending one first,
// so that a note is never overwritten while it still holds work to do.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "store/chapter_change.h"
#include "store/records.h"

namespace safety {

// The one description of the old copy of a moved chapter that could not be removed, in the
// refusal of the book's next chapter change and in the integrity check alike, with what to do.
inline constexpr std::string_view kLeftoverChapterCopy = "上次移动章节时留下的旧文件无法删除";
inline constexpr std::string_view kLeftoverChapterCopyAdvice =
    "请删除这个文件，或修正它所在文件夹的权限（需要允许在其中删除文件）；在此之前这本书的章节无法修改";

// The catalog's first volume for a folder, appended (named as a rescan names it) when missing.
store::CatalogVolume& volume_for_folder(store::Catalog& catalog, const std::string& folder, const std::string& now);

// Whether the change's text landed: its target file holds the new text (a move without new text:
// the file left its old folder for the new one).
bool chapter_change_landed(std::string_view book_id, const store::ChapterChange& change);

// The file steps of a cut-off change on disk and its entry in `catalog`: when its text landed,
// the old copy of a moved chapter goes and the entry is the one the change meant; otherwise the
// old file and entry stand. The chapter's versions folder loses what a cut-off version left.
// True when the catalog changed; `finished` tells whether every file step is done (an old copy
// that could not be removed keeps the note).
bool settle_chapter_change(std::string_view book_id, store::Catalog& catalog, const store::ChapterChange& change,
                           bool& finished);

// Sets the chapter's count to that of its file where the two disagree; true when it did.
bool recount_chapter_entry(std::string_view book_id, store::Catalog& catalog, const std::string& chapter_id);

// Settles the book's pending note, if any, and stores the catalog and the book totals; the note
// goes once the files and the catalog are as the change left them. A note that cannot be read,
// or an old copy that cannot be removed, is named in the error and the note kept.
core::Status settle_pending_chapter_change(std::string_view book_id);

// The end of a noted change: `done` (its catalog stored and every file step done) removes the
// note; otherwise the note is settled once more, and what still fails stays noted for the next
// open.
void end_chapter_change(std::string_view book_id, bool done);

// The old copy that the book's pending chapter change still has to remove, if there is one.
std::optional<std::filesystem::path> leftover_chapter_copy(std::string_view book_id);

}  // namespace safety
