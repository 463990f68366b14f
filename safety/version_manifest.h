#pragma once
// A chapter's version manifest: versions/<chapterId>/manifest.json in the book folder, a JSON
// array of ChapterVersion entries kept newest first.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decode.h"
#include "core/json_write.h"
#include "core/result.h"

namespace safety {

namespace fs = std::filesystem;

struct ChapterVersion {
  std::string id;
  std::string file_name;
  std::string created_at;
  std::string kind;
  uint64_t word_count = 0;
  std::string path;
};

core::Status read_into(const core::JNode& n, ChapterVersion& out);
core::ojson to_ojson(const ChapterVersion& version);
core::ojson to_ojson(const std::vector<ChapterVersion>& versions);

fs::path chapter_versions_dir(std::string_view book_id, std::string_view chapter_id);
fs::path version_manifest_path(std::string_view book_id, std::string_view chapter_id);

// The manifest's entries in file order; a chapter without a versions folder has none.
core::Result<std::vector<ChapterVersion>> read_version_manifest(std::string_view book_id,
                                                                std::string_view chapter_id);
core::Result<std::vector<ChapterVersion>> parse_version_manifest(std::string_view text);

// Sorts newest first (createdAt text, descending, stable) and writes the whole manifest.
core::Status write_version_manifest(std::string_view book_id, std::string_view chapter_id,
                                    std::vector<ChapterVersion>& versions);

// Stable sort by createdAt text, descending.
void sort_newest_first(std::vector<ChapterVersion>& versions);

// The "auto" entry with the latest createdAt instant (the last of equals); entries whose time
// does not parse are skipped.
std::optional<ChapterVersion> newest_auto_version(const std::vector<ChapterVersion>& versions);

}  // namespace safety
