#pragma once
// The last parsed form of each catalog.json text: a large book's catalog is read several times
// by one command, and parsing costs far more than reading. An entry is used only for the very
// same text, so it can never be stale. Entries are shared and never changed, so a reader that
// only looks needs no copy.
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/result.h"
#include "store/records.h"

namespace store {

using SharedCatalog = std::shared_ptr<const Catalog>;

// parse_catalog(text), from memory when the file at `path` last held exactly this text.
core::Result<SharedCatalog> parse_catalog_remembered(const std::filesystem::path& path, std::string_view text);
// Remembers what a write just put into the file.
void remember_catalog(const std::filesystem::path& path, std::string text, SharedCatalog catalog);

}  // namespace store
