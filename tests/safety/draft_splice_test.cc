// Drafts written by what changed: edits in the page's UTF-16 offsets applied to the draft the
// page last wrote, and refused when that draft changed since.
#include <gtest/gtest.h>

#include "core/files.h"
#include "safety/draft_splice.h"
#include "safety/text_fingerprint.h"
#include "tests/library/library_fixture.h"

namespace testing_support {
namespace {

using core::json;

// The text the edits make, joined from its pieces.
core::Result<std::string> apply_draft_edits(std::string_view text, const std::vector<safety::DraftEdit>& edits) {
  auto pieces = safety::draft_edit_pieces(text, edits);
  if (!pieces) return core::fail(pieces.error());
  std::string out;
  for (auto piece : *pieces) out += piece;
  return out;
}

TEST(ApplyDraftEdits, CountsUtf16UnitsAndRefusesWhatDoesNotFit) {
  // "春😀风" is 1 + 2 + 1 code units; "雨" replaces the emoji, "。" goes at the end.
  struct Case {
    std::vector<safety::DraftEdit> edits;
    const char* expected;  // nullptr: refused
  };
  const Case cases[] = {
      {{}, "春😀风"},
      {{{1, 3, "雨"}, {4, 4, "。"}}, "春雨风。"},
      {{{0, 0, "早"}}, "早春😀风"},
      {{{0, 4, ""}}, ""},
      {{{2, 3, "x"}}, nullptr},           // inside the emoji
      {{{1, 5, ""}}, nullptr},            // past the end
      {{{3, 4, "a"}, {0, 1, "b"}}, nullptr},  // out of order
      {{{2, 1, ""}}, nullptr},            // backwards
  };
  for (const auto& c : cases) {
    auto out = apply_draft_edits("春😀风", c.edits);
    if (c.expected) {
      ASSERT_TRUE(out) << out.error();
      EXPECT_EQ(*out, c.expected);
    } else {
      EXPECT_FALSE(out) << *out;
    }
  }
}

// Long texts are walked a block of bytes at a time far from an edit: offsets anywhere in a long
// mix of one-, three- and four-byte characters land where UTF-16 puts them.
TEST(ApplyDraftEdits, LongTextsAgreeWithUtf16Offsets) {
  std::u16string units;
  for (int i = 0; i < 400; ++i) units += (i % 7 == 0) ? u"ab春😀\n" : u"夜色😀";
  auto utf8 = [](const std::u16string& u) {
    std::string out;
    for (size_t i = 0; i < u.size(); ++i) {
      char32_t c = u[i];
      if (c >= 0xD800 && c < 0xDC00) c = 0x10000 + ((c - 0xD800) << 10) + (u[++i] - 0xDC00);
      if (c < 0x80) out += static_cast<char>(c);
      else if (c < 0x800) out += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
      else if (c < 0x10000) out += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
      else out += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    return out;
  };
  const std::string text = utf8(units);
  // Every offset that is not inside an emoji, with an edit that replaces the next unit.
  for (uint64_t at = 0; at + 1 < units.size(); at += 37) {
    if (units[at] >= 0xDC00 && units[at] < 0xE000) continue;
    uint64_t to = at + ((units[at] >= 0xD800 && units[at] < 0xDC00) ? 2 : 1);
    std::u16string expected = units.substr(0, at) + u"雨" + units.substr(to);
    auto out = apply_draft_edits(text, {{at, at, "风"}, {at, to, "雨"}});
    ASSERT_TRUE(out) << at << ": " << out.error();
    EXPECT_EQ(*out, utf8(units.substr(0, at) + u"风" + expected.substr(at))) << at;
  }
  EXPECT_FALSE(apply_draft_edits(text, {{units.size() + 1, units.size() + 1, "x"}})) << "past the end";
}

class DraftSpliceTest : public BookTest {
 protected:
  std::string chapter_ = add_chapter(add_volume("卷"), "章", "正文");
  fs::path draft() const { return book_dir() / "drafts" / (chapter_ + ".md"); }
  json splice(const std::string& base, const json& edits) {
    return {{"bookId", book_}, {"chapterId", chapter_}, {"base", base}, {"edits", edits}};
  }
};

TEST_F(DraftSpliceTest, EditsFollowTheDraftTheyWereMadeOnAndNoOther) {
  // A whole draft, then what changed.
  std::string first = h_.ok("splice_chapter_draft", splice("", json::array({json::array({0, 0, "第一段。\n第二段。"})})));
  EXPECT_EQ(read_file(draft()), "第一段。\n第二段。");
  std::string second = h_.ok("splice_chapter_draft", splice(first, json::array({json::array({3, 4, "，风起"}), json::array({9, 9, "雨落。"})})));
  EXPECT_EQ(read_file(draft()), "第一段，风起\n第二段。雨落。");
  EXPECT_NE(second, first);

  // Edits made on an older draft, or on one changed since, are refused and change nothing.
  EXPECT_EQ(h_.err("splice_chapter_draft", splice(first, json::array({json::array({0, 0, "x"})}))),
            std::string(safety::kDraftMoved));
  h_.ok("save_chapter_draft", {{"bookId", book_}, {"chapterId", chapter_}, {"content", "别处写的"}});
  EXPECT_EQ(h_.err("splice_chapter_draft", splice(second, json::array({json::array({0, 0, "x"})}))),
            std::string(safety::kDraftMoved));
  h_.ok("clear_chapter_draft", {{"bookId", book_}, {"chapterId", chapter_}});
  EXPECT_EQ(h_.err("splice_chapter_draft", splice(second, json::array({json::array({0, 0, "x"})}))),
            std::string(safety::kDraftMoved));
  EXPECT_FALSE(fs::exists(draft()));

  // Malformed edits, too many of them, and unknown chapters are refused before anything is written.
  for (const json& bad : {json::array({json::array({0, "x", "y"})}), json::array({json::array({-1, 0, "y"})}),
                          json::array({json::array({0, 0})}), json::array({json::array({0, 0, 1})}), json("x")}) {
    EXPECT_NE(h_.err("splice_chapter_draft", splice("", bad)).find("草稿修改无效"), std::string::npos) << bad.dump();
  }
  json many = json::array();
  for (size_t i = 0; i <= safety::kMaxDraftEdits; ++i) many.push_back(json::array({i, i, "x"}));
  EXPECT_EQ(h_.err("splice_chapter_draft", splice("", many)),
            "invalid args `edits` for command `splice_chapter_draft`: 草稿修改过多（10001 处，一次最多 10000 处），需整篇重写");
  EXPECT_EQ(h_.err("splice_chapter_draft", {{"bookId", book_}, {"chapterId", "ghost"}, {"base", ""}, {"edits", json::array()}}),
            "章节不存在: ghost");
  EXPECT_FALSE(fs::exists(draft()));
}

// The first draft of a long chapter is the saved chapter, named by its fingerprint, with the
// author's edits; a chapter changed since (saved, or edited outside) is refused.
TEST_F(DraftSpliceTest, EditsOnTheSavedChapterNeedItsFingerprint) {
  // Length in UTF-16 code units and SHA-256 of the UTF-8 bytes: no text can be made to pass for another.
  EXPECT_EQ(safety::text_fingerprint("abc"), "3:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string base = "chapter:" + safety::text_fingerprint("正文").value();
  std::string version = h_.ok("splice_chapter_draft", splice(base, json::array({json::array({2, 2, "😀续写"})})));
  EXPECT_EQ(read_file(draft()), "正文😀续写");
  h_.ok("splice_chapter_draft", splice(version, json::array({json::array({0, 0, "新"})})));
  EXPECT_EQ(read_file(draft()), "新正文😀续写");

  // Another text's fingerprint, or the right one after the chapter changed, writes nothing.
  h_.ok("clear_chapter_draft", {{"bookId", book_}, {"chapterId", chapter_}});
  for (const std::string& stale : {"chapter:" + safety::text_fingerprint("正文。").value(), std::string("chapter:2:0"),
                                   std::string("chapter:")}) {
    EXPECT_EQ(h_.err("splice_chapter_draft", splice(stale, json::array({json::array({0, 0, "x"})}))), std::string(safety::kDraftMoved))
        << stale;
  }
  h_.ok("update_chapter", {{"bookId", book_}, {"id", chapter_}, {"data", {{"content", "改过的正文"}}}});
  EXPECT_EQ(h_.err("splice_chapter_draft", splice(base, json::array({json::array({0, 0, "x"})}))), std::string(safety::kDraftMoved));
  EXPECT_FALSE(fs::exists(draft()));
}

}  // namespace
}  // namespace testing_support
