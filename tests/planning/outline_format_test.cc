// The outline workshop's text formats: file names, front matter writing and reading.
#include <gtest/gtest.h>

#include "planning/outline_format.h"

namespace {

using core::json;
using namespace planning;

// A file name joins the number, padded to at least two digits (3 gives 03, 100 stays 100), an
// underscore, the cleaned name and .md. Cleaning drops the characters "*:<>?\|/ and the full-width
// colon, and trims spaces at both ends. A name that cleans to nothing is refused, and the message
// quotes the name as given.
TEST(OutlineFileNames, CleanPadAndRefuse) {
  EXPECT_EQ(*volume_file_name(3, " 第一卷：风起? "), "03_第一卷风起.md");
  EXPECT_EQ(*volume_file_name(100, "A/B"), "100_AB.md");
  EXPECT_EQ(*volume_file_name(0, "a\"*:<>?\\|b"), "00_ab.md");
  EXPECT_EQ(*entity_file_name(7, "\u3000张三\u3000"), "07_张三.md");  // full-width spaces trimmed
  EXPECT_EQ(volume_file_name(0, "???").error(), "Volume title cannot be used as a filename: ???");
  EXPECT_EQ(entity_file_name(1, " ： ").error(), "Entity name cannot be used as a filename:  ： ");
  EXPECT_EQ(entity_file_name(1, "").error(), "Entity name cannot be used as a filename: ");
  // Basic setting keys map to fixed file names instead of cleaned ones, and a key outside the
  // known set is an error rather than a new file.
  EXPECT_EQ(basic_setting_file_name("protagonistInfo").value(), "protagonist.md");
  EXPECT_EQ(basic_setting_file_name("架空").value(), "jiakong.md");
  EXPECT_EQ(basic_setting_file_name("other").error(), "Unknown basicSettings field other");
}

// Volume ids are written quoted and in byte order, whatever order the map was built in: b, a comes
// out as a, then b, each with its sortOrder. Reading the block back yields only updatedAt.
TEST(OutlineMeta, WritesIdsInByteOrderAndReadsOnlyUpdatedAt) {
  std::string text = format_outline_meta("2024-01-01T00:00:00Z", {{"b", 2}, {"a", 10}});
  EXPECT_EQ(text, "---\nupdatedAt: 2024-01-01T00:00:00Z\nvolumeIds:\n  \"a\": 10\n  \"b\": 2\n---\n");
  EXPECT_EQ(*parse_outline_meta(text), "2024-01-01T00:00:00Z");
  EXPECT_EQ(*parse_outline_meta("---\nupdatedAt: \"X\"\n---\n"), "X");
  // Blank lines may come before the opening rule, and the closing rule needs no line feed. A block
  // without updatedAt reads as an empty string rather than an error.
  EXPECT_EQ(*parse_outline_meta("\n\n---\nvolumeIds:\n  \"a\": 1\n---"), "");
  EXPECT_EQ(parse_outline_meta("updatedAt: X\n").error(), "Missing outline meta frontmatter");
  EXPECT_EQ(parse_outline_meta("---\nupdatedAt: X\n").error(), "Invalid meta format: missing closing ---");
}

// The title is written quoted, with backslash escapes for quotes and backslashes. The chapters go
// out as compact JSON on one line, and the content follows the closing rule unchanged.
TEST(VolumeFiles, WriteAndReadBack) {
  json chapters = json::array({json{{"id", "c1"}, {"title", "第一章"}}});
  std::string text = format_volume_file("v1", "卷\"一\"\\", 2, chapters, "正文\n第二行");
  EXPECT_EQ(text,
            "---\nid: v1\ntitle: \"卷\\\"一\\\"\\\\\"\nsortOrder: 2\nchapters: [{\"id\":\"c1\",\"title\":\"第一章\"}]\n"
            "---\n正文\n第二行");
  auto volume = parse_volume_file(text);
  ASSERT_TRUE(volume.has_value()) << volume.error();
  EXPECT_EQ(volume->id, "v1");
  EXPECT_EQ(volume->title, "卷\"一\"\\");
  EXPECT_EQ(volume->sort_order, 2u);
  EXPECT_EQ(volume->chapters, R"([{"id":"c1","title":"第一章"}])");
  EXPECT_EQ(volume->content, "正文\n第二行");  // the closing line's line feed is not body
  // A title with a line break survives the round trip.
  std::string two_lines = format_volume_file("v", "上\n下", 0, json::array(), "");
  EXPECT_EQ(parse_volume_file(two_lines)->title, "上\n下");
}

// The id, title, sortOrder and chapters lines are each required, and an empty id counts as absent.
// sortOrder is read as an unsigned 64-bit integer. An empty value, a minus sign, a lone plus and
// 18446744073709551616 (one past the largest such value) each give their own message.
TEST(VolumeFiles, ReadFailures) {
  struct Case {
    std::string block;
    std::string error;
  };
  const std::string rest = "title: t\nsortOrder: 1\nchapters: []\n";
  const Case cases[] = {
      {"id:\n" + rest, "Missing volume id"},
      {"id: v\nsortOrder: 1\nchapters: []\n", "Missing volume title"},
      {"id: v\ntitle: t\nchapters: []\n", "Missing volume sortOrder"},
      {"id: v\ntitle: t\nsortOrder: 1\n", "Missing volume chapters"},
      {"id: v\ntitle: t\nsortOrder:\nchapters: []\n", "Invalid volume sortOrder: cannot parse integer from empty string"},
      {"id: v\ntitle: t\nsortOrder: -1\nchapters: []\n", "Invalid volume sortOrder: invalid digit found in string"},
      {"id: v\ntitle: t\nsortOrder: +\nchapters: []\n", "Invalid volume sortOrder: invalid digit found in string"},
      {"id: v\ntitle: t\nsortOrder: 18446744073709551616\nchapters: []\n",
       "Invalid volume sortOrder: number too large to fit in target type"},
  };
  for (const auto& c : cases) {
    // Each block is wrapped in opening and closing rules and followed by a body, so only the block
    // decides the outcome.
    auto r = parse_volume_file("---\n" + c.block + "---\nbody");
    ASSERT_FALSE(r.has_value()) << c.block;
    EXPECT_EQ(r.error(), c.error) << c.block;
  }
  // A plus before digits is accepted. The chapters text is kept as it stands, without being read
  // as JSON here.
  EXPECT_EQ(parse_volume_file("---\nid: v\ntitle: t\nsortOrder: +5\nchapters: x\n---\n")->sort_order, 5u);
  EXPECT_EQ(parse_volume_file("text").error(), "Missing volume frontmatter");
  EXPECT_EQ(parse_volume_file("---\nid: v\n").error(), "Invalid volume format: missing closing ---");
}

// Entity keys are written in byte order. The body field leaves the front matter and follows the
// closing rule. A string holding a colon and a space is quoted, and an array goes out in flow
// style. Reading back with the same body field gives the original object.
TEST(EntityFiles, WritesKeysInByteOrderWithTheValueGrammar) {
  json character = {{"name", "张三"}, {"sortOrder", 0}, {"info", "正文"}, {"age", 18},
                    {"tags", {"a", "b"}}, {"note", "x: y"}};
  std::string text = format_entity_file(character, "info");
  EXPECT_EQ(text, "---\nage: 18\nname: 张三\nnote: \"x: y\"\nsortOrder: 0\ntags: [a, b]\n---\n正文");
  auto back = parse_entity_file(text, "info");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, character);

  struct Case {
    json value;
    const char* written;
  };
  const Case cases[] = {
      {nullptr, "null"},       {true, "true"},           {1.5, "1.5"},
      {"plain", "plain"},      {"a#b", "\"a#b\""},       {"it's", "\"it's\""},
      {"a\\\"b:", "\"a\\\\\\\"b:\""},                     {json::array(), "[]"},
      {{1, "x", nullptr}, "[1, x, null]"},               {{{"k", 1}}, "{\"k\":1}"},
      {"", ""},
  };
  // The value grammar: null, booleans and numbers are written as JSON text and plain strings bare.
  // Strings containing #, an apostrophe or a colon are quoted with backslash escapes. Arrays use
  // flow style with bare items, objects are compact JSON, and an empty string leaves nothing after
  // the key.
  for (const auto& c : cases) EXPECT_EQ(format_entity_value(c.value), c.written) << c.value.dump();
  // Settings categories have no body field: every key is a front matter line.
  EXPECT_EQ(format_entity_file({{"name", "n"}, {"sortOrder", 1}, {"content", "c"}}, std::nullopt),
            "---\ncontent: c\nname: n\nsortOrder: 1\n---\n");
}

// Leading zeros still give an integer (007 is 7). A negative number, one past 64 bits and a lone
// dash stay text, while ~ and null read as null. Flow lists are trimmed and unquoted, indented
// dash lines form a block list, and an empty value is an empty array. A brace value is parsed as
// JSON, and quoted text is unescaped.
TEST(EntityFiles, ReadsTheValueGrammar) {
  std::string text =
      "---\n"
      "flag: true\n"
      "off: false\n"
      "count: 007\n"
      "neg: -1\n"
      "big: 18446744073709551616\n"
      "dash: -\n"
      "none: ~\n"
      "nil: null\n"
      "list: [a, \"b\" , c ]\n"
      "emptyList: [ ]\n"
      "alias:\n"
      "  - 甲\n"
      "  - \"乙\"\n"
      "bare:\n"
      "obj: {\"k\":[1,2]}\n"
      "quoted: \"a\\\\b \\\"c\\\": d\"\n"
      "multi: \"第一行\n"
      "第二行: 仍在引号内\"\n"
      "sortOrder: 3\n"
      "---\n"
      "  \n";
  // The blank body "  \n" is kept exactly because no front matter info key competes with it.
  auto entity = parse_entity_file(text, "info");
  ASSERT_TRUE(entity.has_value()) << entity.error();
  json expected = {{"flag", true},
                   {"off", false},
                   {"count", 7},
                   {"neg", "-1"},
                   {"big", "18446744073709551616"},
                   {"dash", "-"},
                   {"none", nullptr},
                   {"nil", nullptr},
                   {"list", {"a", "b", "c"}},
                   {"emptyList", json::array()},
                   {"alias", {"甲", "乙"}},
                   {"bare", json::array()},
                   {"obj", {{"k", {1, 2}}}},
                   {"quoted", "a\\b \"c\": d"},
                   // A line with a colon of its own is a key line: it never continues a quote.
                   {"multi", "第一行"},
                   {"第二行", "仍在引号内"},
                   {"sortOrder", 3},
                   {"info", "  \n"}};
  EXPECT_EQ(*entity, expected);
  // Written back, the same text comes out.
  EXPECT_EQ(parse_entity_file(format_entity_file(*entity, "info"), "info").value(), *entity);

  EXPECT_EQ(parse_entity_file("no front matter", "info").error(), "Missing entity frontmatter");
  EXPECT_EQ(parse_entity_file("---\nname: x\n", "info").error(), "Invalid entity format: missing closing ---");
  // A front matter key named like the body field stays when the body is blank.
  EXPECT_EQ((*parse_entity_file("---\ninfo: kept\n---\n", "info"))["info"], "kept");
  // A body with text replaces a front matter key of the same name.
  EXPECT_EQ((*parse_entity_file("---\ninfo: old\n---\nnew", "info"))["info"], "new");
  // Without a body field, the body is dropped and no key is added for it.
  EXPECT_FALSE(parse_entity_file("---\nname: c\n---\nbody", std::nullopt)->contains("info"));
}

// Lines that could pass for the end of the front matter or for key lines of their own.
TEST(EntityFiles, ValuesWithRulesLineBreaksAndColonsReadBackUnchanged) {
  // Every value here holds a line that, on its own, would read as a closing rule, a key line or a
  // list item. The round trip below requires that each comes back whole.
  const json character = {{"name", "李四"},
                          {"sortOrder", 2},
                          {"info", "正文\n---\n下文"},
                          {"notes", "第一段\n---\n时间: 早上\n- 不是列表\n--- 结尾\\"},
                          {"tags", {"上\n---\n下", "a, b", "\"引\"", " 空白 ", "", "plain", "[x]"}},
                          {"age", 30}};
  std::string text = format_entity_file(character, "info");
  auto back = parse_entity_file(text, "info");
  ASSERT_TRUE(back.has_value()) << back.error() << "\n" << text;
  EXPECT_EQ(*back, character) << text;

  // An id carrying a rule line and a forged updatedAt line must neither end the volume block early
  // nor change the updatedAt read from the metadata.
  const std::string id = "v\n---\nupdatedAt: 伪造";
  auto volume = parse_volume_file(format_volume_file(id, "第一卷\n---\n副题: 一", 1, json::array(), "正文"));
  ASSERT_TRUE(volume.has_value()) << volume.error();
  EXPECT_EQ(volume->id, id);
  EXPECT_EQ(volume->title, "第一卷\n---\n副题: 一");
  EXPECT_EQ(volume->content, "正文");
  EXPECT_EQ(parse_outline_meta(format_outline_meta("T", {{id, 1}})).value(), "T");
}

// A hand-edited quote that never closes takes only its own line.
TEST(EntityFiles, AnUnclosedQuoteLeavesTheKeyLinesAfterIt) {
  struct Case {
    std::string block;
    json expected;
  };
  const Case cases[] = {
      {"note: \"没有收尾\nsortOrder: 4\nname: 张三\n", {{"note", "没有收尾"}, {"sortOrder", 4}, {"name", "张三"}}},
      {"note: \"没有收尾\n续行\nage: 18\nname: \"张三\"\nsortOrder: 1\n",
       {{"note", "没有收尾"}, {"age", 18}, {"name", "张三"}, {"sortOrder", 1}}},
      // A later key line that ends with a double quote does not close it either.
      {"note: \"开头\nname: 张三\"\nsortOrder: 0\n", {{"note", "开头"}, {"name", "张三"}, {"sortOrder", 0}}},
      {"note: \"开头\n续行\nsortOrder: 0\"\n", {{"note", "开头"}, {"sortOrder", "0"}}},
  };
  // Each block is read with no body field. An unclosed quote yields only the text on its own line,
  // and a following line without a colon is dropped. A later key line that ends in a quote is read
  // as its own key: in the last case its value, 0 followed by a quote, comes back as the text "0",
  // not a number.
  for (const auto& c : cases) {
    auto entity = parse_entity_file("---\n" + c.block + "---\n", std::nullopt);
    ASSERT_TRUE(entity.has_value()) << entity.error();
    EXPECT_EQ(*entity, c.expected) << c.block;
  }
  // The volume reader follows the same rule: the unclosed title ends at its line, and the
  // sortOrder line after it still reads as 1.
  auto volume = parse_volume_file("---\nid: v\ntitle: \"卷一\nsortOrder: 1\nchapters: []\n---\n");
  ASSERT_TRUE(volume.has_value()) << volume.error();
  EXPECT_EQ(volume->title, "卷一");
  EXPECT_EQ(volume->sort_order, 1u);
}

}  // namespace
