// The outline context the assistant hands to the model: the cut rule, the exact text for an
// empty book and for a filled workshop, and the inspiration cards of the book's worldview.
#include <gtest/gtest.h>

#include "assistant/outline_context.h"
#include "planning/outline_save.h"
#include "store/book_files.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using core::json;
using testing_support::write_file;

// Concatenates n copies of unit. "字" is 3 bytes in UTF-8, so repeat("字", 66) is 198 bytes.
std::string repeat(std::string_view unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

// The limit counts bytes, but the cut falls after the character that crosses it, and the marker
// counts characters. With 70 × 字 and a limit of 200, the 67th character ends at byte 201, so 67
// are kept and "...(共70字)" is added. With 201 a's, byte 201 crosses the limit, so nothing is
// dropped but the marker still appears.
TEST(TruncateForContext, CutsAfterTheFirstCharacterPastTheLimit) {
  struct Case {
    std::string text;
    size_t limit;
    std::string expected;
  };
  const Case cases[] = {
      {repeat("字", 66), 200, repeat("字", 66)},                         // 198 bytes: whole
      {repeat("字", 70), 200, repeat("字", 67) + "...(共70字)"},         // 201 bytes kept
      {repeat("a", 201), 200, repeat("a", 201) + "...(共201字)"},        // all kept, still marked
      {repeat("a", 200), 200, repeat("a", 200)},
      {"", 300, ""},
      {repeat("a", 199) + "字字", 200, repeat("a", 199) + "字...(共201字)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    EXPECT_EQ(assistant::truncate_for_context(c.text, c.limit), c.expected);
  }
}

// Each test starts with a book "book-1" whose meta is written in SetUp. log_ collects the log
// lines of build_outline_context.
class OutlineContextTest : public testing_support::HomeTest {
 protected:
  const std::string book_ = "book-1";
  std::vector<std::string> log_;

  void SetUp() override {
    store::BookMeta meta;
    meta.id = book_;
    meta.title = "星河";
    meta.created_at = meta.updated_at = "2024-01-01T00:00:00+00:00";
    meta.status = "writing";
    ASSERT_TRUE(store::ensure_book_dirs(book_).has_value());
    ASSERT_TRUE(store::write_book_meta(book_, meta).has_value());
  }

  // Rewrites the stored meta with worldview_id set; this is the binding the worldview section
  // reads.
  void bind_worldview(const std::string& id) {
    auto meta = store::read_book_meta(book_);
    ASSERT_TRUE(meta.has_value());
    meta->worldview_id = id;
    ASSERT_TRUE(store::write_book_meta(book_, *meta).has_value());
  }

  // The worldview text is supplied through the callback and is empty by default. An error fails
  // the test and yields an empty string.
  std::string context(const std::string& worldview = "") {
    auto text = assistant::build_outline_context(
        book_, [&] { return worldview; }, [&](const std::string& line) { log_.push_back(line); });
    EXPECT_TRUE(text.has_value()) << text.error();
    return text ? *text : std::string();
  }

  void card(const std::string& file, const std::string& text) {
    write_file(home_.home() / ".local/share/plotwick/inspiration_cards" / file, text);
  }
};

// Fixed preamble that every context begins with. Its byte size also appears in one of the log
// lines.
const std::string kHeader =
    "## 大纲工坊数据\n\n**【上下文使用指南】**\n"
    "- 生成粗纲事件（剧情节点）时：优先参考 **基础设定** + **世界观** + **角色/地图/其他设定卡**，确保事件与整体设定一致。\n"
    "- 生成正文大纲（卷大纲）时：优先参考 **基础设定** + **世界观** + **粗纲事件** + **角色/地图/其他设定卡**，确保大纲内容与已有设定保持一致。\n"
    "- 修改基础设定时：不需要参考正文大纲内容。\n"
    "- **如果相关设定为空**：可以根据用户提供的信息直接生成内容，生成后建议用户补充设定以保持一致性。\n"
    "- **操作前必须先了解已有数据，不要覆盖已有内容。**\n\n---\n\n";

TEST_F(OutlineContextTest, AnEmptyBookGivesTheFixedSkeletonAndItsLogLines) {
  EXPECT_EQ(context(), kHeader +
                           "大纲工坊暂无数据，所有字段为空。你可以帮用户创建初始大纲。\n\n"
                           "\n## 世界观\n当前未绑定世界观，生成内容时可自由发挥。\n"
                           "\n## 角色设定\n暂无角色设定。\n"
                           "\n## 地图设定\n暂无地图设定。\n"
                           "\n## 其他设定\n暂无其他设定。\n");
  std::vector<std::string> expected = {
      "[ctx] outline_get_context START",
      "[ctx] loading outline_workshop for book_id=book-1",
      "[ctx] load_outline_workshop OK",
      "[ctx] loading book meta",
      "[ctx] book meta OK",
      "[ctx] acquiring worldview_content lock",
      "[ctx] worldview_content lock acquired",
      "[ctx] worldview lock released, building context",
      "[ctx] building context string (step 1: header)",
      "[ctx] header built (" + std::to_string(kHeader.size()) + " bytes), entering match",
      "[ctx] data is None (no outline data)",
      "[ctx] building worldview section, worldview_id=None, content_len=0",
      "[ctx] worldview section done, about to load inspiration cards",
      "[ctx] loading inspiration cards",
      "[ctx] loaded 0 cards",
  };
  // Every log line is pinned except the last one, whose byte count is checked only by its prefix.
  ASSERT_EQ(log_.size(), expected.size() + 1);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(log_[i], expected[i]);
  EXPECT_TRUE(log_.back().starts_with("[ctx] returning context ("));
}

TEST_F(OutlineContextTest, ErrorsEndTheCall) {
  // An empty book id is refused before anything is read.
  EXPECT_EQ(assistant::build_outline_context("", nullptr, [](const std::string&) {}).error(), "未指定书籍 ID");
  // A file that does not read is left out of the workshop; a folder that cannot be listed ends it.
  write_file(home_.home() / "Documents/Tandrel/books/book-1/outline/_meta.md", "---\nupdatedAt: x\n---\n");
  // A plain file stands where the detail folder is listed, so the OS error text becomes the call's
  // error.
  write_file(home_.home() / "Documents/Tandrel/books/book-1/outline/detail", "not a folder");
  EXPECT_EQ(assistant::build_outline_context(book_, nullptr, [](const std::string&) {}).error(),
            "Not a directory (os error 20)");
}

TEST_F(OutlineContextTest, AFilledWorkshopWithWorldviewAndCards) {
  // Only non-empty basic settings are printed. The true 架空 flag shows as 是, and the time line gets
  // a fixed suffix.
  json workshop = json::parse(R"({
    "basicSettings": {"type": "玄幻", "架空": true, "space": "", "time": "古代", "coreGimmick": "",
                      "protagonistInfo": "", "protagonistGender": "男", "storySetting": ""},
    "editorPrompt": "文风简洁",
    "updatedAt": "2024-03-01T10:00:00.000Z",
    "volumes": [{"id": "v1", "title": "第一卷", "sortOrder": 0, "content": "", "chapters": []}],
    "plotEvents": [],
    "characters": [], "factions": [], "locations": [], "settingCategories": [], "settings": []
  })");
  auto saved = planning::save_outline_workshop(book_, workshop);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  // Events as a hand-edited file may hold them: no name, a fraction, not an object at all.
  write_file(home_.home() / "Documents/Tandrel/books/book-1/outline/plot/events.json",
             R"([{"id": "e1", "timePosition": 3},
                 {"id": "e2", "eventName": "相遇", "timePosition": 2.5, "location": "城", "characters": "甲,乙",
                  "content": "x", "timeDescription": ""}, 7])");
  bind_worldview("w-1");
  // Cards a to e load; f has no id, g is not .md, and h has a space before its front matter. Of
  // the five, only a, b and d are shown, and d's empty type puts it under 其他 as "杂项 ()".
  card("a.md", "---\nid: c1\ntitle: 主角\ntype: 角色卡\nworld: 别处\nworldviewId: w-1\n---\n少年英雄\n");
  card("b.md", "---\nid: c2\ntitle: 大陆\ntype: 地图卡\nworld: 星河\nworldviewId: other\n---\n");
  card("c.md", "---\nid: c3\ntitle: 世界\ntype: 世界观卡\nworldviewId: w-1\n---\n不显示");
  card("d.md", "---\nid: c4\ntitle: 杂项\ntype: \nworldviewId: w-1\n---\n其他");
  card("e.md", "---\nid: c5\ntitle: 无关\ntype: 角色卡\nworldviewId: w-9\n---\n无关");
  card("f.md", "---\ntitle: 无编号\ntype: 角色卡\nworldviewId: w-1\n---\n");
  card("g.txt", "---\nid: c6\ntitle: 非md\ntype: 角色卡\nworldviewId: w-1\n---\n");
  card("h.md", " ---\nid: c7\ntitle: 前有空白\ntype: 角色卡\nworldviewId: w-1\n---\n");

  std::string text = context();
  std::string expected = kHeader +
                         "### 基础设定\n- 故事类型: 玄幻\n- 是否架空: 是\n- 时间范围: 古代（上限100字）\n\n"
                         "### 正文大纲 - 卷列表 (共 1 卷)\n\n#### 1. 第一卷 (ID: v1)\n(空)\n"
                         "\n> 注：生成粗纲事件时不需要参考正文大纲内容；生成正文大纲时才需要参考。\n"
                         "\n### 编辑提示词\n文风简洁\n"
                         "\n### 粗纲事件 (共 3 个剧情节点) 【生成新事件时必须参考已有事件，避免重复和冲突】\n\n"
                         "#### 1. 未命名 (ID: e1, 时间位置: 3)\n\n"
                         "#### 2. 相遇 (ID: e2, 时间位置: 2.5)\n- 地点: 城\n- 角色: 甲,乙\n- 内容: x\n\n"
                         "#### 3. 未命名 (ID: , 时间位置: 0)\n\n"
                         "\n## 世界观 【生成任何内容时必须参考】\n当前绑定的世界观 ID: w-1\n世界观名称: 星河\n"
                         "💡 世界观已绑定但内容为空，生成内容时可自由发挥。\n"
                         "\n## 角色设定 (共 1 个角色)\n\n### 主角\n所属世界: 别处\n少年英雄\n\n"
                         "\n## 地图设定 (共 1 个地图)\n\n### 大陆\n所属世界: 星河\n"
                         "\n## 其他设定 (共 1 项)\n\n### 杂项 ()\n其他\n\n";
  EXPECT_EQ(text, expected);
  // Five cards have an id and a well-formed front matter; the worldview card is read but not shown.
  EXPECT_NE(std::find(log_.begin(), log_.end(), "[ctx] loaded 5 cards"), log_.end());
  EXPECT_NE(std::find(log_.begin(), log_.end(),
                      "[ctx] building worldview section, worldview_id=Some(\"w-1\"), content_len=0"),
            log_.end());
}

TEST_F(OutlineContextTest, WorldviewContentWithoutABindingIsCut) {
  // 400 × 3 bytes is 1,200 bytes. Keeping 334 characters, or 1,002 bytes, means that under the cut
  // rule the limit lies between 999 and 1,001 bytes. Without a binding, the content is shown under
  // 世界观设定内容.
  std::string content = repeat("界", 400);  // 1,200 bytes
  std::string text = context(content);
  EXPECT_NE(text.find("\n## 世界观 【生成任何内容时必须参考】\n世界观设定内容:\n" + repeat("界", 334) + "...(共400字)\n"),
            std::string::npos);
}

}  // namespace
