// Outline nodes: rows in the database, their answers, partial updates and the reorder
// transaction.
#include <gtest/gtest.h>

#include <regex>

#include "tests/planning/planning_fixture.h"

namespace {

using core::json;
using planning_testing::PlanningTest;

// Fixture whose helpers create a node and list a book's nodes through the command harness, both
// expecting success.
class OutlineNodesTest : public PlanningTest {
 protected:
  json create(const std::string& book, const std::string& title, int sort_order) {
    return harness_.ok("create_outline_node",
                       {{"node", {{"book_id", book}, {"title", title}, {"sort_order", sort_order}}}});
  }
  json nodes(const std::string& book) { return harness_.ok("get_outline_nodes", {{"bookId", book}}); }
};

// The answer keeps the request struct's field order instead of sorting keys. It drops the unknown
// extra field and gives null for each optional field not sent.
TEST_F(OutlineNodesTest, CreateAnswersTheRowWithNullsInDeclaredOrder) {
  std::string text = answer("create_outline_node",
                            {{"node", {{"book_id", "b1"}, {"title", "开端"}, {"sort_order", 3}, {"extra", 1}}}});
  // The id must have the layout of a random (version 4) UUID, and the two captured timestamps must
  // be equal at creation.
  std::regex shape(
      R"re(\{"id":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}","book_id":"b1","parent_id":null,)re"
      R"re("title":"开端","content":null,"chapter_id":null,"sort_order":3,"created_at":"([^"]+)","updated_at":"([^"]+)"\})re");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, shape)) << text;
  EXPECT_EQ(m[1], m[2]);
  // The list answer repeats the create answer byte for byte, and a book with no nodes lists as [].
  EXPECT_EQ(answer("get_outline_nodes", {{"bookId", "b1"}}), "[" + text + "]");
  EXPECT_EQ(answer("get_outline_nodes", {{"bookId", "other"}}), "[]");
}

// Quotes, backslashes, control characters, DEL, slash, non-ASCII text and U+2028 must be escaped
// the same way in the list as in the create answer, and decode back to the original. A negative
// sort_order is accepted.
TEST_F(OutlineNodesTest, ListedTextsAreEscapedLikeEveryOtherAnswer) {
  const std::string title = std::string("q\"b\\s\n\t\r\b\f") + '\x01' + '\x1f' + "\x7f/中文\u2028";
  std::string created = answer("create_outline_node", {{"node", {{"book_id", "b"}, {"title", title}, {"content", "c"},
                                                                 {"chapter_id", "ch"}, {"parent_id", "p"}, {"sort_order", -7}}}});
  EXPECT_EQ(answer("get_outline_nodes", {{"bookId", "b"}}), "[" + created + "]");
  EXPECT_EQ(harness_.ok("get_outline_nodes", {{"bookId", "b"}})[0]["title"], title);
}

// Decoding errors name the argument and the command. The cases are a missing sort_order,
// 4294967296 not fitting a signed 32-bit integer, and an array form of data that must carry all
// five fields by position.
TEST_F(OutlineNodesTest, RequestDecodingErrors) {
  EXPECT_EQ(harness_.err("create_outline_node", {{"node", {{"book_id", "b"}, {"title", "t"}}}}),
            "invalid args `node` for command `create_outline_node`: missing field `sort_order`");
  EXPECT_EQ(harness_.err("create_outline_node",
                         {{"node", {{"book_id", "b"}, {"title", "t"}, {"sort_order", 4294967296LL}}}}),
            "invalid args `node` for command `create_outline_node`: invalid value: integer `4294967296`, expected i32");
  EXPECT_EQ(harness_.err("update_outline_node", {{"id", "x"}, {"data", json::array({"t"})}}),
            "invalid args `data` for command `update_outline_node`: invalid length 1, expected struct "
            "UpdateOutlineNodeRequest with 5 elements");
}

// A null content counts as not sent, so the 'keep' written straight into the row survives while
// the sent fields change.
TEST_F(OutlineNodesTest, UpdateSetsOnlyPresentFieldsAndNullMeansAbsent) {
  json node = create("b1", "旧", 0);
  std::string id = node["id"];
  sql("UPDATE outline_nodes SET updated_at = 'old', content = 'keep' WHERE id = '" + id + "'");
  EXPECT_EQ(answer("update_outline_node", {{"id", id}, {"data", {{"title", "新"}, {"parent_id", "p9"}, {"content", nullptr}}}}),
            "null");
  json row = nodes("b1")[0];
  EXPECT_EQ(row["title"], "新");
  EXPECT_EQ(row["parent_id"], "p9");
  EXPECT_EQ(row["content"], "keep");
  EXPECT_NE(row["updated_at"], "old");

  sql("UPDATE outline_nodes SET updated_at = 'old' WHERE id = '" + id + "'");
  // Unlike update_goal, an empty data object here still moves updated_at off the marker.
  EXPECT_EQ(answer("update_outline_node", {{"id", id}, {"data", json::object()}}), "null");
  row = nodes("b1")[0];
  EXPECT_EQ(row["title"], "新");
  EXPECT_NE(row["updated_at"], "old");
  // An unknown id changes nothing and says so.
  EXPECT_EQ(harness_.err("update_outline_node", {{"id", "missing"}, {"data", {{"title", "x"}}}}), "大纲节点不存在");
}

// Deleting a parent neither removes its child nor clears the child's parent_id, which still names
// the deleted row.
TEST_F(OutlineNodesTest, DeleteRemovesOnlyThatRow) {
  json parent = create("b1", "父", 0);
  std::string child_id = harness_.ok("create_outline_node", {{"node", {{"book_id", "b1"}, {"title", "子"},
                                                                       {"sort_order", 1}, {"parent_id", parent["id"]}}}})["id"];
  EXPECT_EQ(answer("delete_outline_node", {{"id", parent["id"]}}), "null");
  EXPECT_EQ(harness_.err("delete_outline_node", {{"id", "missing"}}), "大纲节点不存在");
  json rest = nodes("b1");
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0]["id"], child_id);
  EXPECT_EQ(rest[0]["parent_id"], parent["id"]);
}

TEST_F(OutlineNodesTest, ReorderRenumbersListedNodesOfTheBookOnly) {
  std::string a = create("b1", "a", 5)["id"], b = create("b1", "b", 6)["id"], c = create("b1", "c", 7)["id"];
  std::string foreign = create("b2", "x", 9)["id"];
  // Each listed id gets its index as sort_order: a at index 3 gets 3, and c, listed at 0 and 4,
  // ends with 4. The unknown id and the node of book b2 are skipped but still take up an index. b
  // is not listed and keeps 6.
  EXPECT_EQ(answer("reorder_outline_nodes", {{"bookId", "b1"}, {"ids", {c, "nope", foreign, a, c}}}), "null");
  json rows = nodes("b1");
  std::map<std::string, int> order;
  for (const auto& r : rows) order[r["id"]] = r["sort_order"];
  EXPECT_EQ(order[a], 3);
  EXPECT_EQ(order[b], 6);  // not listed: unchanged
  EXPECT_EQ(order[c], 4);  // listed twice: the later position
  EXPECT_EQ(nodes("b2")[0]["sort_order"], 9);
  // An empty list changes nothing and still succeeds.
  EXPECT_EQ(answer("reorder_outline_nodes", {{"bookId", "b1"}, {"ids", json::array()}}), "null");
}

TEST_F(OutlineNodesTest, ReorderFailureRollsBackEveryPosition) {
  std::string a = create("b1", "a", 5)["id"], b = create("b1", "b", 6)["id"];
  // The trigger aborts the update of b, second in the list, after a was already renumbered.
  sql("CREATE TRIGGER refuse BEFORE UPDATE ON outline_nodes WHEN OLD.title = 'b' "
      "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END");
  EXPECT_EQ(harness_.err("reorder_outline_nodes", {{"bookId", "b1"}, {"ids", {a, b}}}), "refused by trigger");
  json rows = nodes("b1");
  // a is back at 5, so the whole reorder ran in one transaction that was rolled back.
  EXPECT_EQ(rows[0]["id"], a);
  EXPECT_EQ(rows[0]["sort_order"], 5);
  // The connection was left clean: later commands work.
  EXPECT_EQ(answer("reorder_outline_nodes", {{"bookId", "b1"}, {"ids", {a}}}), "null");
  // a is the only id, so it lands at index 0.
  EXPECT_EQ(nodes("b1")[0]["sort_order"], 0);
}

// One row with a stored value of the wrong kind makes the whole list fail with the row reader's
// message. The indexes are column positions in the answer's order, from id at 0 through title at 3
// and content at 4 to sort_order at 6.
TEST_F(OutlineNodesTest, StoredValuesOfTheWrongKindFailTheWholeList) {
  struct Case {
    std::string set;
    std::string error;
  };
  const Case cases[] = {
      {"sort_order = 4294967296", "Integer 4294967296 out of range at index 6"},
      {"content = x'01'", "Invalid column type Blob at index: 4, name: content"},
      {"sort_order = 'x'", "Invalid column type Text at index: 6, name: sort_order"},
      {"sort_order = NULL", "Invalid column type Null at index: 6, name: sort_order"},
      {"title = CAST(x'61ff' AS TEXT)", "Conversion error from type Text at index: 3, invalid utf-8 sequence of 1 bytes from index 1"},
  };
  create("b1", "ok", 0);
  for (const auto& c : cases) {
    // Removing the row from the previous case leaves exactly one bad row per case.
    sql("DELETE FROM outline_nodes WHERE book_id = 'bad'");
    sql("INSERT INTO outline_nodes (id, book_id, title, sort_order, created_at, updated_at) "
        "VALUES ('z', 'bad', 't', 1, 'c', 'u')");
    // 4294967296 is an integer too big for the 32-bit field. The blob, text and NULL values have
    // the wrong storage class, and the cast stores text that is not valid UTF-8.
    sql("UPDATE outline_nodes SET " + c.set + " WHERE id = 'z'");
    EXPECT_EQ(harness_.err("get_outline_nodes", {{"bookId", "bad"}}), c.error) << c.set;
  }
}

// A missing table passes SQLite's own message through unchanged.
TEST_F(OutlineNodesTest, DatabaseFailureAnswersSqliteMessage) {
  sql("DROP TABLE outline_nodes");
  EXPECT_EQ(harness_.err("get_outline_nodes", {{"bookId", "b"}}), "no such table: outline_nodes");
  EXPECT_EQ(harness_.err("delete_outline_node", {{"id", "b"}}), "no such table: outline_nodes");
  // A damaged file is named, with SQLite's words.
  testing_support::write_file(home_.data_root() / "tandrel.db", std::string(4096, 'x'));
  // After the database file is overwritten with 4096 bytes that are not a database, commands of
  // other areas (goals and writing records) answer a text that names the file's path and then
  // gives SQLite's message.
  const std::string named =
      "数据库文件已损坏: " + (home_.data_root() / "tandrel.db").string() + "（file is not a database）";
  EXPECT_TRUE(harness_.err("get_goals").starts_with(named));
  EXPECT_TRUE(harness_.err("record_writing", {{"wordCount", 1}, {"duration", 1}}).starts_with(named));
}

}  // namespace
