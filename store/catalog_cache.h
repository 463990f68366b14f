#pragma once
// The last parsed form of each catalog.json text: a large book's catalog is read several times
// by one command, and parsing costs far more than reading. An entry is used only for the very
// same text, so it can never be stale.
#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "store/records.h"

namespace store {

// parse_catalog(text), from memory when the file at `path` last held exactly this text.
core::Result<Catalog> parse_catalog_remembered(const std::filesystem::path& path, std::string_view text);
// Remembers what a write just put into the file.
void remember_catalog(const std::filesystem::path& path, std::string text, const Catalog& catalog);

}  // namespace store
