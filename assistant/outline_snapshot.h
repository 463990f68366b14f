#pragma once
// What a book's outline folder holds at one moment, as the undo compares it: every regular
// file below the folder by relative path, with a digest of its bytes (and, when asked, a copy
// of them in a stash), and every link with the path it names, so that undo puts a link back as
// a link. A linked file's bytes are read only when its target lies inside the book. Walks skip
// names starting with "." and names that are not UTF-8, never follow links to folders, and are
// bounded in files and bytes; a walk that hit a bound is marked incomplete.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "assistant/undo_stash.h"
#include "core/result.h"

namespace assistant {

namespace fs = std::filesystem;

// One path that is present: a file or a link.
struct EntryState {
  std::optional<std::string> link;       // a link: the path it names
  std::optional<ContentDigest> content;  // none: not read (not a readable file, too large, outside the book)
  std::optional<StashRange> copy;        // where a copy of the bytes lies, when one was taken
  bool operator==(const EntryState& o) const { return link == o.link && content == o.content; }
};

struct OutlineView {
  std::map<std::string, EntryState> entries;
  bool complete = true;
};

struct WalkLimits {
  size_t max_files = 20000;
  uint64_t max_file_bytes = uint64_t{512} << 20;   // a larger file is not read
  uint64_t max_total_bytes = uint64_t{1} << 30;    // bytes read by one walk
};

// Walks `folder`, the outline folder inside its book folder; with `stash`, every file read is
// also copied there.
OutlineView view_outline_folder(const fs::path& folder, UndoStash* stash, const WalkLimits& limits = {});

// The same walk of a book's outline folder: empty when it does not exist, incomplete when it is
// a link (it then leads out of the book).
OutlineView view_book_outline(std::string_view book_id, UndoStash* stash = nullptr, const WalkLimits& limits = {});

// What one relative path below a book's outline folder holds now; none when nothing is there.
std::optional<EntryState> observe_outline_entry(std::string_view book_id, const std::string& relative,
                                                const WalkLimits& limits = {});

// Puts `before` back at the relative path (none: removes what is there), taking the bytes from
// the stash. Never writes through a linked folder or out of the book.
core::Status put_back_outline_entry(std::string_view book_id, const std::string& relative,
                                    const std::optional<EntryState>& before, const UndoStash* stash);

}  // namespace assistant
