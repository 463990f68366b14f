#include "safety/draft_splice.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/files.h"
#include "safety/chapter_drafts.h"
#include "safety/chapter_versions.h"
#include "safety/text_fingerprint.h"
#include "store/paths.h"

namespace safety {

namespace {

constexpr std::string_view kBadEdits = "草稿修改无效";
constexpr std::string_view kChapterBase = "chapter:";

// A version names one write of the file: a new file (a new inode) each time, with its size and time.
std::string version_of(const struct stat& st) {
  return fmt::format("{}-{}-{}.{:09}", st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

}  // namespace

core::Status read_into(const core::JNode& n, DraftEdits& out) {
  using Kind = core::JNode::Kind;
  if (n.kind != Kind::Array) return core::fail(std::string(kBadEdits));
  for (const auto& e : n.elements) {
    if (e.kind != Kind::Array || e.elements.size() != 3 || e.elements[0].kind != Kind::UInt ||
        e.elements[1].kind != Kind::UInt || e.elements[2].kind != Kind::String)
      return core::fail(std::string(kBadEdits));
    out.edits.push_back({e.elements[0].uint_value, e.elements[1].uint_value, e.elements[2].text});
  }
  return {};
}

core::Result<std::string> apply_draft_edits(std::string_view text, const std::vector<DraftEdit>& edits) {
  std::string out;
  out.reserve(text.size());
  size_t byte = 0;      // where the walk through `text` stands, in bytes
  uint64_t unit = 0;    // and in UTF-16 code units
  // Walks to the code unit `target`, copying what it passes when `keep`.
  auto walk_to = [&](uint64_t target, bool keep) -> bool {
    size_t start = byte;
    while (unit < target && byte < text.size()) {
      auto lead = static_cast<unsigned char>(text[byte]);
      size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      byte = std::min(text.size(), byte + length);
      unit += length == 4 ? 2 : 1;
    }
    if (keep) out.append(text.substr(start, byte - start));
    return unit == target;  // past it: the target splits a character in two code units
  };
  uint64_t last = 0;
  for (const auto& e : edits) {
    if (e.from < last || e.to < e.from) return core::fail(std::string(kBadEdits));
    if (!walk_to(e.from, true) || !walk_to(e.to, false)) return core::fail(std::string(kBadEdits));
    out += e.text;
    last = e.to;
  }
  out.append(text.substr(byte));
  return out;
}

core::Result<std::string> splice_chapter_draft(std::string book_id, std::string chapter_id, std::string base,
                                               DraftEdits edits) {
  auto volume = find_chapter_volume(book_id, chapter_id);
  if (!volume) return core::fail(volume.error());
  const auto path = draft_file_path(book_id, chapter_id);
  std::string text;
  if (base.starts_with(kChapterBase)) {
    auto saved = core::read_file_bytes(store::chapter_file_path(book_id, *volume, chapter_id));
    if (!saved || text_fingerprint(*saved) != base.substr(kChapterBase.size())) return core::fail(std::string(kDraftMoved));
    text = std::move(*saved);
  } else if (!base.empty()) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || version_of(st) != base)
      return core::fail(std::string(kDraftMoved));
    auto read = core::read_file_bytes(path);
    if (!read) return core::fail(std::string(kDraftMoved));
    text = std::move(*read);
  }
  auto spliced = apply_draft_edits(text, edits.edits);
  if (!spliced) return core::fail(spliced.error());
  if (!core::is_valid_utf8(*spliced)) return core::fail(std::string(kBadEdits));
  if (auto st = save_chapter_draft(std::move(book_id), std::move(chapter_id), std::move(*spliced)); !st)
    return core::fail(st.error());
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return core::fail(std::string(kDraftMoved));
  return version_of(st);
}

}  // namespace safety
