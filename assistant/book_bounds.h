#pragma once
// Where the assistant's file tools and its undo may write: inside the book's own folder.
// Folders from the book folder down to a written file must be real folders, not links: the
// undo snapshot never walks a linked folder, so it could not put back what went through one.
// A file that is itself a link is written through only to an existing file inside the book,
// and stays a link.
#include <filesystem>

#include "core/result.h"

namespace assistant {

namespace fs = std::filesystem;

// Refuses when a folder from `book` down to `folder` is a link; parts not made yet are fine
// (they are made as real folders).
core::Status check_folders_in_book(const fs::path& book, const fs::path& folder);

// The file a write of `file` changes: `file` itself unless it is a link, else the link's final
// target, which must exist inside the book.
core::Result<fs::path> write_target_in_book(const fs::path& book, const fs::path& file);

}  // namespace assistant
