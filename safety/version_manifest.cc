/*
 * Reads, decodes, sorts and writes a chapter's version manifest, and picks its newest automatic
 * entry. Decoding runs through the kVersionFields table, and encoding writes the same six keys
 * back. read_version_manifest reads the file and hands the text to parse_version_manifest; when
 * there is no manifest, it looks in the versions folder to choose between an empty list and an
 * error. write_version_manifest sorts the caller's vector before the atomic write, so the file
 * stays newest first.
 */
#include "safety/version_manifest.h"


#include <algorithm>

#include <fmt/format.h>

#include "core/files.h"
#include "safety/rfc3339_parse.h"
#include "store/paths.h"

namespace safety {

namespace {

// The table that decode_into walks for read_into; its keys are the ones to_ojson writes.
const core::Field<ChapterVersion> kVersionFields[] = {
    RECORD_FIELD(ChapterVersion, "id", id, true),
    RECORD_FIELD(ChapterVersion, "fileName", file_name, true),
    RECORD_FIELD(ChapterVersion, "createdAt", created_at, true),
    RECORD_FIELD(ChapterVersion, "kind", kind, true),
    RECORD_FIELD(ChapterVersion, "wordCount", word_count, true),
    RECORD_FIELD(ChapterVersion, "path", path, true),
};

}  // namespace

core::Status read_into(const core::JNode& n, ChapterVersion& out) {
  // The count 6 is the number of entries in kVersionFields.
  static constexpr core::RecordNames names{"struct ChapterVersion", "struct ChapterVersion with 6 elements", 6};
  return core::decode_into(n, out, names, kVersionFields);
}

core::ojson to_ojson(const ChapterVersion& v) {
  core::ojson o = core::ojson::object();
  o["id"] = v.id;
  o["fileName"] = v.file_name;
  o["createdAt"] = v.created_at;
  o["kind"] = v.kind;
  o["wordCount"] = v.word_count;
  o["path"] = v.path;
  return o;
}

core::ojson to_ojson(const std::vector<ChapterVersion>& versions) {
  core::ojson list = core::ojson::array();
  for (const auto& v : versions) list.push_back(to_ojson(v));
  return list;
}

fs::path chapter_versions_dir(std::string_view book_id, std::string_view chapter_id) {
  return store::book_dir(book_id) / "versions" / fs::path(chapter_id);
}

fs::path version_manifest_path(std::string_view book_id, std::string_view chapter_id) {
  return chapter_versions_dir(book_id, chapter_id) / "manifest.json";
}

core::Result<std::vector<ChapterVersion>> parse_version_manifest(std::string_view text) {
  auto node = core::parse_strict(text);
  if (!node) return core::fail(node.error());
  std::vector<ChapterVersion> versions;
  // A decode error is located against the parsed node, so the message points into the manifest
  // text.
  if (auto st = core::read_into(*node, versions); !st) return core::fail(core::locate(st.error(), *node));
  return versions;
}

core::Result<std::vector<ChapterVersion>> read_version_manifest(std::string_view book_id,
                                                                std::string_view chapter_id) {
  fs::path manifest = version_manifest_path(book_id, chapter_id);
  if (core::path_status_readable(manifest)) {
    auto text = core::read_text_file(manifest);
    if (!text) return core::fail(fmt::format("读取版本清单失败 {}: {}", manifest.string(), text.error()));
    auto versions = parse_version_manifest(*text);
    if (!versions) return core::fail(fmt::format("版本清单解析失败 {}: {}", manifest.string(), versions.error()));
    return versions;
  }
  fs::path dir = chapter_versions_dir(book_id, chapter_id);
  // A chapter with no versions folder has no versions, and that is not an error.
  if (!core::path_status_readable(dir)) return std::vector<ChapterVersion>{};
  // Snapshots without a manifest: the list of versions is lost, so refuse rather than start over.
  auto names = core::list_dir_names(dir);
  if (!names) {
    const char* what = names.error().at_entry ? "读取版本目录项失败" : "读取版本目录失败";
    return core::fail(fmt::format("{} {}: {}", what, dir.string(), names.error().error));
  }
  // Only a .md entry counts as a snapshot: a folder holding just "a.tmp" yields an empty list,
  // while one holding "a.md" is refused.
  bool has_snapshot = std::any_of(names->begin(), names->end(),
                                  [](const std::string& name) { return fs::path(name).extension() == ".md"; });
  if (has_snapshot) return core::fail(fmt::format("版本清单不存在: {}", manifest.string()));
  return std::vector<ChapterVersion>{};
}

void sort_newest_first(std::vector<ChapterVersion>& versions) {
  // Compares the createdAt text, not parsed instants; the stable sort keeps entries with equal
  // text in their earlier order.
  std::stable_sort(versions.begin(), versions.end(),
                   [](const ChapterVersion& a, const ChapterVersion& b) { return a.created_at > b.created_at; });
}

core::Status write_version_manifest(std::string_view book_id, std::string_view chapter_id,
                                    std::vector<ChapterVersion>& versions) {
  // Sorts the caller's vector in place, so the caller also sees the written order.
  sort_newest_first(versions);
  return core::write_file_atomic(version_manifest_path(book_id, chapter_id), core::to_pretty(to_ojson(versions)));
}

std::optional<ChapterVersion> newest_auto_version(const std::vector<ChapterVersion>& versions) {
  const ChapterVersion* best = nullptr;
  __int128 best_at = 0;
  for (const auto& v : versions) {
    if (v.kind != "auto") continue;
    auto at = parse_rfc3339_nanos(v.created_at);
    if (!at) continue;
    // The test is >= so that, of two auto entries at the same instant, the later one in the vector
    // wins; best_at is read only once best is set.
    if (!best || *at >= best_at) {
      best = &v;
      best_at = *at;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

}  // namespace safety
