#pragma once
// The last parsed form of each catalog.json text: a large book's catalog is read several times
// by one command, and parsing costs far more than reading. An entry is used only for the very
// same text, so it can never be stale. Entries are shared and never changed, so a reader that
// only looks needs no copy. The cache is bounded by the bytes of the texts it keeps (the parsed
// form takes about as much again), not only by the number of books.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/result.h"
#include "store/records.h"

namespace store {

using SharedCatalog = std::shared_ptr<const Catalog>;

// The texts kept at most; a single text over a quarter of it is never kept.
inline constexpr size_t kRememberedCatalogBytes = 64u << 20;

// parse_catalog(text), from memory when the file at `path` last held exactly this text.
core::Result<SharedCatalog> parse_catalog_remembered(const std::filesystem::path& path, std::string_view text);
// Whether a catalog of this text size would be kept at all (so a writer can skip the copy).
bool catalog_worth_remembering(size_t text_bytes);
// Remembers what a write just put into the file (a null catalog: forgets the old text).
void remember_catalog(const std::filesystem::path& path, std::string text, SharedCatalog catalog);
// The bytes of the texts kept now.
size_t remembered_catalog_bytes();

}  // namespace store
