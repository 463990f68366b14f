#include "store/chapter_change.h"

#include <unistd.h>

#include <charconv>

#include <fmt/format.h>

#include "core/files.h"
#include "core/jnode.h"
#include "store/paths.h"

namespace store {

namespace {

const core::JNode* member(const core::JNode& node, std::string_view key) {
  if (node.kind != core::JNode::Kind::Object) return nullptr;
  for (const auto& [name, value] : node.members) {
    if (name == key) return &value;
  }
  return nullptr;
}

std::optional<std::string> text_member(const core::JNode& node, std::string_view key) {
  const core::JNode* value = member(node, key);
  if (!value || value->kind != core::JNode::Kind::String) return std::nullopt;
  return value->text;
}

}  // namespace

uint64_t content_digest(std::string_view text) {
  // FNV-1a over the bytes: stable across builds and processes, which std::hash is not.
  uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h ^ static_cast<uint64_t>(text.size());
}

ChapterChange chapter_change_of(std::string from_volume, std::string to_volume, bool appended, CatalogChapter entry,
                                const std::optional<std::string>& new_text) {
  ChapterChange change{std::move(from_volume), std::move(to_volume), appended, std::move(entry), std::nullopt};
  if (new_text) change.content_digest = content_digest(*new_text);
  return change;
}

fs::path chapter_change_path(std::string_view book_id) { return book_dir(book_id) / ".chapter-change.json"; }

core::Status note_chapter_change(std::string_view book_id, const ChapterChange& change) {
  core::ojson note = core::ojson::object();
  note["from"] = change.from_volume;
  note["to"] = change.to_volume;
  note["appended"] = change.appended;
  note["entry"] = to_ojson(change.entry);
  // As text: a JSON number reader may not keep all 64 bits.
  if (change.content_digest) note["contentDigest"] = fmt::format("{:016x}", *change.content_digest);
  return core::write_file_atomic(chapter_change_path(book_id), core::to_compact(note));
}

void clear_chapter_change(std::string_view book_id) { (void)::unlink(chapter_change_path(book_id).c_str()); }

core::Result<std::optional<ChapterChange>> read_chapter_change(std::string_view book_id) {
  fs::path path = chapter_change_path(book_id);
  if (!core::path_status_readable(path)) return std::optional<ChapterChange>();
  auto text = core::read_text_file(path);
  if (!text) return core::fail(text.error());
  auto node = core::parse_strict(*text);
  if (!node) return core::fail(node.error());
  ChapterChange change;
  auto from = text_member(*node, "from");
  auto to = text_member(*node, "to");
  const core::JNode* entry = member(*node, "entry");
  if (!from || !to || !entry) return core::fail(fmt::format("unreadable chapter change note {}", path.string()));
  change.from_volume = std::move(*from);
  change.to_volume = std::move(*to);
  const core::JNode* appended = member(*node, "appended");
  change.appended = appended && appended->kind == core::JNode::Kind::Bool && appended->boolean;
  if (auto st = read_into(*entry, change.entry); !st) return core::fail(st.error());
  if (auto digest = text_member(*node, "contentDigest")) {
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(digest->data(), digest->data() + digest->size(), value, 16);
    if (ec != std::errc() || end != digest->data() + digest->size())
      return core::fail(fmt::format("unreadable chapter change note {}", path.string()));
    change.content_digest = value;
  }
  if (!core::is_plain_component(change.entry.id) || !core::is_plain_component(change.from_volume) ||
      !core::is_plain_component(change.to_volume))
    return core::fail(fmt::format("unreadable chapter change note {}", path.string()));
  return std::optional<ChapterChange>(std::move(change));
}

}  // namespace store
