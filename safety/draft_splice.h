#pragma once
// Drafts written by what changed: while the author types in a long chapter the page sends the
// edits made since its last draft, not the whole text, so a draft of megabytes costs the page
// and the window next to nothing and lands within a moment even on a busy machine.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_write.h"
#include "core/result.h"

namespace safety {

// One edit in the page's terms: the text from `from` to `to` (UTF-16 code units, as the page
// counts) of the earlier draft is replaced by `text`.
struct DraftEdit {
  uint64_t from = 0;
  uint64_t to = 0;
  std::string text;
};

// The `edits` argument: [[from, to, text], ...], in rising order, not overlapping.
struct DraftEdits {
  std::vector<DraftEdit> edits;
};
// Read straight from the call's JSON in one pass (the generic argument decoding builds a node
// per value, which costs seconds for a hundred thousand edits); more than kMaxDraftEdits
// edits are refused before any is read: past a few thousand the page writes the draft whole.
core::Status read_json_value(const core::json& value, DraftEdits& out);

inline constexpr size_t kMaxDraftEdits = 10000;

inline constexpr std::string_view kDraftMoved = "草稿已在别处改变，需整篇重写";

// `text` with the edits applied, as the parts of `text` and the inserted texts that make it up
// in order (they point into both); an edit out of order, past the end, splitting a character
// or inserting what is not UTF-8 is refused.
core::Result<std::vector<std::string_view>> draft_edit_pieces(std::string_view text, const std::vector<DraftEdit>& edits);

// Applies the edits to the chapter's draft as it was at version `base` (what the last splice
// answered), to an empty text when `base` is empty, or to the saved chapter when `base` is
// "chapter:" and the chapter file's text_fingerprint (so the first draft after opening a long
// chapter sends only what the author changed), and answers the new version. A base that no
// longer holds (the draft cleared or written otherwise, the chapter saved since) is refused
// with kDraftMoved.
core::Result<std::string> splice_chapter_draft(std::string book_id, std::string chapter_id, std::string base,
                                               DraftEdits edits);

}  // namespace safety
