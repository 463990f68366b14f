#pragma once
// Word counts of chapter files remembered by the file's identity (device, inode, size and the
// change and modification times), so that the book totals recount only files that changed.
// A file changed within the last moments is never remembered: a later change in the same
// clock tick could keep its identity. A book's counts are also kept in its folder (".word-counts"),
// so that the first totals after a start need not read every chapter file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "store/records.h"

namespace store {

// count_words of the chapter file's text; the errors are read_chapter_file's.
core::Result<int64_t> chapter_file_word_count(std::string_view book_id, std::string_view volume_id,
                                              std::string_view chapter_id);

// A chapter file a command is writing, and the count of the text it writes there.
struct WrittenChapter {
  std::string volume_id;
  std::string chapter_id;
  int64_t words = 0;
};

// The sum of the word counts of every chapter file the volumes list, each looked up under the
// volume that lists it; the first file that cannot be read ends it with that error. The file of
// `written` (being written by the caller) is not looked at: its count is the one given.
core::Result<int64_t> count_book_words(std::string_view book_id, const std::vector<CatalogVolume>& volumes,
                                       const std::optional<WrittenChapter>& written = std::nullopt);

}  // namespace store
