/*
 * Records, reads and clears the note that marks a chapter change in progress. note_chapter_change
 * writes the change as compact JSON, with its content digest as sixteen hex digits, and
 * clear_chapter_change deletes the note after the last step. read_chapter_change parses the note
 * back and rejects any field that is missing, malformed or not one path component. It then calls
 * note_refusal to check that the note and the three files it would act on are reached without a
 * link. member and text_member read the parsed tree without failing on wrong kinds.
 */
#include "store/chapter_change.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>

#include <fmt/format.h>

#include "core/files.h"
#include "core/home_entries.h"
#include "core/late_release.h"
#include "core/jnode.h"
#include "store/paths.h"

namespace store {

namespace {

// Returns the first member named `key`, or null when the node is not an object or lacks that
// member.
const core::JNode* member(const core::JNode& node, std::string_view key) {
  if (node.kind != core::JNode::Kind::Object) return nullptr;
  for (const auto& [name, value] : node.members) {
    if (name == key) return &value;
  }
  return nullptr;
}

std::optional<std::string> text_member(const core::JNode& node, std::string_view key) {
  const core::JNode* value = member(node, key);
  // A member of another kind counts as absent.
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
  // The length is mixed in as well, so the empty text gives the starting value unchanged.
  return h ^ static_cast<uint64_t>(text.size());
}

ChapterChange chapter_change_of(std::string from_volume, std::string to_volume, bool appended, CatalogChapter entry,
                                const std::optional<std::string>& new_text) {
  // The digest stays empty when no new text is written, so a reader can tell a move alone from a
  // rewrite.
  ChapterChange change{std::move(from_volume), std::move(to_volume), appended, std::move(entry), std::nullopt};
  if (new_text) change.content_digest = content_digest(*new_text);
  return change;
}

fs::path chapter_change_path(std::string_view book_id) { return book_dir(book_id) / ".chapter-change.json"; }

std::optional<std::string> note_refusal(std::string_view book_id, const fs::path& note,
                                        std::initializer_list<fs::path> entries) {
  struct stat st{};
  // lstat is used rather than stat, so the note is seen as a link instead of as whatever it points
  // to.
  if (::lstat(note.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return fmt::format("变更记录 {} 是链接，未执行；请核对后删除此记录", note.string());
  const fs::path book = book_dir(book_id);
  for (const auto& entry : entries) {
    // On failure, the error value is joined to the book folder to name the part that was a link or
    // not a folder.
    if (auto reached = core::reached_without_link(book, entry); !reached)
      return fmt::format("变更记录 {} 所列的 {} 是链接或不是文件夹，未执行；请核对后删除此记录", note.string(),
                         (book / reached.error()).string());
  }
  return std::nullopt;
}

core::Status note_chapter_change(std::string_view book_id, const ChapterChange& change) {
  core::ojson note = core::ojson::object();
  note["from"] = change.from_volume;
  note["to"] = change.to_volume;
  note["appended"] = change.appended;
  note["entry"] = to_ojson(change.entry);
  // As text: a JSON number reader may not keep all 64 bits.
  if (change.content_digest) note["contentDigest"] = fmt::format("{:016x}", *change.content_digest);
  return core::write_file_replacing_entry(chapter_change_path(book_id), core::to_compact(note));
}

void clear_chapter_change(std::string_view book_id) {
  fs::path path = chapter_change_path(book_id);
  const int held = core::hold_file(path);  // freed off the save's path
  (void)::unlink(path.c_str());
  core::release_later(held);
}

core::Result<std::optional<ChapterChange>> read_chapter_change(std::string_view book_id) {
  fs::path path = chapter_change_path(book_id);
  struct stat st{};
  // No entry at all means no change was cut off.
  if (::lstat(path.c_str(), &st) != 0) return std::optional<ChapterChange>();
  // Called with no entries, note_refusal can only refuse because the note is a link, which lstat
  // just showed.
  if (S_ISLNK(st.st_mode)) return core::fail(*note_refusal(book_id, path, {}));
  auto unreadable = [&](const std::string& reason) {
    return core::fail(fmt::format("未完成的章节变更记录无法读取 {}: {}", path.string(), reason));
  };
  auto text = core::read_text_file(path);
  if (!text) return unreadable(text.error());
  auto node = core::parse_strict(*text);
  if (!node) return unreadable(node.error());
  ChapterChange change;
  auto from = text_member(*node, "from");
  auto to = text_member(*node, "to");
  const core::JNode* entry = member(*node, "entry");
  if (!from || !to || !entry) return unreadable(fmt::format("unreadable chapter change note {}", path.string()));
  change.from_volume = std::move(*from);
  change.to_volume = std::move(*to);
  const core::JNode* appended = member(*node, "appended");
  // A missing or non-boolean appended reads as false.
  change.appended = appended && appended->kind == core::JNode::Kind::Bool && appended->boolean;
  if (auto read = read_into(*entry, change.entry); !read) return unreadable(read.error());
  if (auto digest = text_member(*node, "contentDigest")) {
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(digest->data(), digest->data() + digest->size(), value, 16);
    // The whole text must be hex digits that fit in 64 bits; a stray character or an overflow
    // makes the note unreadable.
    if (ec != std::errc() || end != digest->data() + digest->size())
      return unreadable(fmt::format("unreadable chapter change note {}", path.string()));
    change.content_digest = value;
  }
  // These ids are checked before any of them is joined into a path below.
  if (!core::is_plain_component(change.entry.id) || !core::is_plain_component(change.from_volume) ||
      !core::is_plain_component(change.to_volume))
    return unreadable(fmt::format("unreadable chapter change note {}", path.string()));
  // Settling moves and removes the chapter's files and tidies its versions folder.
  const std::string file = change.entry.id + ".md";
  if (auto refused = note_refusal(book_id, path,
                                  {fs::path("volumes") / change.from_volume / file,
                                   fs::path("volumes") / change.to_volume / file,
                                   fs::path("versions") / change.entry.id / file}))
    return core::fail(*refused);
  return std::optional<ChapterChange>(std::move(change));
}

}  // namespace store
