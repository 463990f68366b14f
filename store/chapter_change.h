#pragma once
// A change of one chapter that takes several steps on disk (its new text, a move between volume
// folders, the catalog, the book totals) is noted in the book folder before its first step and
// the note removed after its last. A rescan that finds the note knows that the change was cut
// off (the book lock keeps it from ever seeing one in progress) and finishes it when its text
// had landed, or leaves the old state when it had not.
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "store/records.h"

namespace store {

struct ChapterChange {
  std::string from_volume;  // the folder that held the chapter's file
  std::string to_volume;    // the folder its file ends up in
  bool appended = false;    // the entry goes to the end of the target volume's list
  // The catalog entry as the change writes it (its wordCount that of the new text).
  CatalogChapter entry;
  // Whether the change writes a new text, and its digest (content_digest) to recognise it by.
  std::optional<uint64_t> content_digest;
};

// A digest of a chapter's text, to tell whether the file holds the text a change wrote.
uint64_t content_digest(std::string_view text);

// The change that moves a chapter from one folder to another (or keeps it) and writes `entry`,
// with the digest of its new text when it writes one.
ChapterChange chapter_change_of(std::string from_volume, std::string to_volume, bool appended, CatalogChapter entry,
                                const std::optional<std::string>& new_text);

// The note's place in the book folder.
std::filesystem::path chapter_change_path(std::string_view book_id);

// A note acts only on entries of its own book folder reached without a link. The refusal that
// names the note and the first entry that is no such entry (the note itself a link, or a folder
// on the way to one of `entries`, paths relative to the book folder); nothing when all are.
std::optional<std::string> note_refusal(std::string_view book_id, const std::filesystem::path& note,
                                        std::initializer_list<std::filesystem::path> entries);

// Writes the note (atomically, replacing a link in its place rather than writing through it);
// a failure stops the change before it touches anything.
core::Status note_chapter_change(std::string_view book_id, const ChapterChange& change);
// Removes the note once every step is done.
void clear_chapter_change(std::string_view book_id);
// The note left by a change that was cut off; nothing when there is none, an error naming it
// when it cannot be read or is refused as above (it is then left alone).
core::Result<std::optional<ChapterChange>> read_chapter_change(std::string_view book_id);

}  // namespace store
