#include "safety/draft_splice.h"

#include <sys/stat.h>

#include <optional>

#include <fmt/format.h>

#include "core/file_bytes.h"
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

std::string too_many_edits(size_t count) {
  return fmt::format("草稿修改过多（{} 处，一次最多 {} 处），需整篇重写", count, kMaxDraftEdits);
}

}  // namespace

core::Status read_json_value(const core::json& value, DraftEdits& out) {
  if (!value.is_array()) return core::fail(std::string(kBadEdits));
  if (value.size() > kMaxDraftEdits) return core::fail(too_many_edits(value.size()));
  out.edits.clear();
  out.edits.reserve(value.size());
  // A count: read from text it is unsigned; made in code it may be a signed non-negative one.
  auto count = [](const core::json& v) {
    return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
  };
  for (const auto& e : value) {
    if (!e.is_array() || e.size() != 3 || !count(e[0]) || !count(e[1]) || !e[2].is_string())
      return core::fail(std::string(kBadEdits));
    out.edits.push_back({e[0].get<uint64_t>(), e[1].get<uint64_t>(), e[2].get_ref<const std::string&>()});
  }
  return {};
}

core::Result<std::vector<std::string_view>> draft_edit_pieces(std::string_view text, const std::vector<DraftEdit>& edits) {
  std::vector<std::string_view> pieces;
  size_t byte = 0;      // where the walk through `text` stands, in bytes
  uint64_t unit = 0;    // and in UTF-16 code units
  // Walks to the code unit `target`, keeping what it passes when `keep`.
  auto walk_to = [&](uint64_t target, bool keep) -> bool {
    size_t start = byte;
    // Far from the target, blocks of bytes are counted at once: a character's first byte counts
    // its code units (two for one of four bytes), the bytes after it none. A block may end inside
    // a character; the bytes of it left over count none where the walk goes on.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    while (byte + 16 <= text.size() && unit + 32 <= target) {
      unsigned sum = 0;
      for (size_t k = 0; k < 16; ++k) {
        unsigned b = p[byte + k];
        sum += static_cast<unsigned>((b & 0xC0) != 0x80) + static_cast<unsigned>(b >= 0xF0);
      }
      unit += sum;
      byte += 16;
    }
    while (byte < text.size() && (p[byte] & 0xC0) == 0x80) ++byte;
    while (unit < target && byte < text.size()) {
      auto lead = static_cast<unsigned char>(text[byte]);
      size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      byte = std::min(text.size(), byte + length);
      unit += length == 4 ? 2 : 1;
    }
    if (keep && byte > start) pieces.push_back(text.substr(start, byte - start));
    return unit == target;  // past it: the target splits a character in two code units
  };
  uint64_t last = 0;
  for (const auto& e : edits) {
    if (e.from < last || e.to < e.from) return core::fail(std::string(kBadEdits));
    if (!walk_to(e.from, true) || !walk_to(e.to, false)) return core::fail(std::string(kBadEdits));
    if (!core::is_valid_utf8(e.text)) return core::fail(std::string(kBadEdits));
    if (!e.text.empty()) pieces.push_back(e.text);
    last = e.to;
  }
  if (byte < text.size()) pieces.push_back(text.substr(byte));
  return pieces;
}

core::Result<std::string> splice_chapter_draft(std::string book_id, std::string chapter_id, std::string base,
                                               DraftEdits edits) {
  auto volume = find_chapter_volume(book_id, chapter_id);
  if (!volume) return core::fail(volume.error());
  const auto path = draft_file_path(book_id, chapter_id);
  // The base text, checked to be what the page made its edits on. It is whole UTF-8: the saved
  // chapter is checked by its fingerprint, and a draft of the version a splice answered is one
  // this function wrote (any other write makes a new version), from UTF-8 cut only between
  // characters.
  std::optional<core::FileBytes> held;
  std::string_view text;
  if (base.starts_with(kChapterBase)) {
    auto saved = core::FileBytes::read(store::chapter_file_path(book_id, *volume, chapter_id));
    if (!saved || text_fingerprint(saved->view()) != base.substr(kChapterBase.size()))
      return core::fail(std::string(kDraftMoved));
    held = std::move(*saved);
  } else if (!base.empty()) {
    struct stat st{};
    auto draft = core::FileBytes::read(path, &st);
    if (!draft || version_of(st) != base) return core::fail(std::string(kDraftMoved));
    held = std::move(*draft);
  }
  if (held) text = held->view();
  auto pieces = draft_edit_pieces(text, edits.edits);
  if (!pieces) return core::fail(pieces.error());
  if (auto st = save_chapter_draft_pieces(book_id, chapter_id, *pieces); !st) return core::fail(st.error());
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return core::fail(std::string(kDraftMoved));
  return version_of(st);
}

}  // namespace safety
