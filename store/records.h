#pragma once
// The records of a book folder: book.json (BookMeta) and catalog.json (Catalog).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decode.h"
#include "core/json_write.h"

namespace store {

struct BookMeta {
  std::string id;
  std::string title;
  std::optional<std::string> cover;
  std::optional<std::string> genre;
  std::optional<std::string> description;
  std::optional<std::string> author;
  std::optional<int64_t> target_words;
  std::optional<std::vector<std::string>> tags;
  int64_t word_count = 0;
  int64_t chapter_count = 0;
  std::string created_at;
  std::string updated_at;
  std::string status;
  std::optional<std::string> worldview_id;
};

struct CatalogChapter {
  std::string id;
  std::string title;
  std::optional<std::string> volume_id;
  int64_t sort_order = 0;
  std::string status;
  std::optional<std::string> note;
  std::optional<int64_t> target_words;
  int64_t word_count = 0;
  std::string created_at;
  std::string updated_at;
};

struct CatalogVolume {
  std::string id;
  std::string title;
  int64_t sort_order = 0;
  std::string created_at;
  std::vector<CatalogChapter> chapters;
};

struct Catalog {
  std::string book_id;
  std::vector<CatalogVolume> volumes;
};

// The first volume with that id, or null.
CatalogVolume* find_volume_by_id(std::vector<CatalogVolume>& volumes, std::string_view id);

// Strict decoding (object or array form, duplicate and missing fields refused).
core::Status read_into(const core::JNode& n, BookMeta& out);
core::Status read_into(const core::JNode& n, Catalog& out);
core::Status read_into(const core::JNode& n, CatalogVolume& out);
core::Status read_into(const core::JNode& n, CatalogChapter& out);

// Records in their declared key order.
core::ojson to_ojson(const BookMeta& meta);
core::ojson to_ojson(const Catalog& catalog);
core::ojson to_ojson(const CatalogVolume& volume);
core::ojson to_ojson(const CatalogChapter& chapter);

}  // namespace store
