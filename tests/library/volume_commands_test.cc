/*
 * Tests the volume commands create, update, delete and reorder through the command harness on a
 * fresh book from BookTest. Each test checks both the answer and what catalog.json and the folders
 * hold afterwards. Several tests write catalog.json by hand with odd or repeated volume ids, to
 * show that deletes stay inside the volume's own folder and keep chapter files. Refusals are
 * checked to leave catalog.json byte for byte unchanged.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/library/library_fixture.h"

namespace testing_support {
namespace {

using core::json;

class VolumeCommandsTest : public BookTest {};

// A book that does not exist gets no folder without book.json.
TEST_F(VolumeCommandsTest, CreateForUnknownBookIsRefusedAndMakesNothing) {
  // The book check comes before anything is written, so the refusal leaves no books/nobook folder
  // behind.
  EXPECT_EQ(h_.err("create_volume", {{"volume", {{"bookId", "nobook"}, {"title", "第一卷"}, {"sortOrder", -4}}}}),
            "Book meta not found: nobook");
  EXPECT_FALSE(fs::exists(home_.data_root() / "books" / "nobook"));
}

TEST_F(VolumeCommandsTest, CreateAppendsInCallOrderWithDefaultSortOrder) {
  std::string a = add_volume("同名");
  std::string b = add_volume("同名");
  // Two volumes with the same title get different ids and stay in call order; the second, given no
  // sortOrder, gets 0 rather than its position.
  EXPECT_NE(a, b);
  json vols = catalog()["volumes"];
  ASSERT_EQ(vols.size(), 2u);
  EXPECT_EQ(vols[0]["id"], a);
  EXPECT_EQ(vols[1]["id"], b);
  EXPECT_EQ(vols[1]["sortOrder"], 0);
}

TEST_F(VolumeCommandsTest, UpdateFindsBookByVolumeAndChangesOnlyGivenFields) {
  std::string other = make_book("另一本");
  std::string v = add_volume("旧名", other);
  // No bookId is given, so the command finds the owning book by the volume id, here the second
  // book and not the fixture's book_; the reply is JSON null.
  EXPECT_EQ(h_.call("update_volume", {{"id", v}, {"data", {{"title", "新名"}}}}).value(), "null");
  json vol = json::parse(read_file(book_dir(other) / "catalog.json"))["volumes"][0];
  EXPECT_EQ(vol["title"], "新名");
  // Fields absent from data keep their values, so sortOrder stays 0.
  EXPECT_EQ(vol["sortOrder"], 0);
  h_.ok("update_volume", {{"id", v}, {"data", {{"sortOrder", 7}}}, {"bookId", other}});
  vol = json::parse(read_file(book_dir(other) / "catalog.json"))["volumes"][0];
  EXPECT_EQ(vol["title"], "新名");
  EXPECT_EQ(vol["sortOrder"], 7);

  EXPECT_EQ(h_.err("update_volume", {{"id", "missing"}, {"data", json::object()}}), "Volume not found: missing");
  // With a bookId, the volume is looked up only in that book, so a volume of another book is
  // reported as not found there.
  EXPECT_EQ(h_.err("update_volume", {{"id", v}, {"data", json::object()}, {"bookId", book_}}),
            "Volume not found: " + v);
}

TEST_F(VolumeCommandsTest, DeleteRefusesVolumesWithChapters) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> chapters;  // title, content
    std::string expected;
  };
  // In the first case both chapters count as empty ("***" and blanks alike), so the message asks
  // the user to move or delete them. In the second, "正文" and "# 标题" count as content while the
  // empty 乙 is left out, so 2 of the 3 are named, in catalog order.
  const Case cases[] = {
      {{{"甲", "***\n"}, {"乙", "  \n"}}, "该卷下有 2 个空章节。删除分卷前必须由用户明确移动这些章节或删除这些章节: 甲、乙"},
      {{{"甲", "正文"}, {"乙", ""}, {"丙", "# 标题"}}, "该卷下有 2 个章节有内容，无法删除: 甲、丙"},
  };
  for (const auto& c : cases) {
    std::string v = add_volume("卷");
    for (const auto& [title, content] : c.chapters) add_chapter(v, title, content);
    std::string before = read_file(book_dir() / "catalog.json");
    EXPECT_EQ(h_.err("delete_volume", {{"id", v}}), c.expected);
    // The refusal leaves catalog.json byte for byte as it was.
    EXPECT_EQ(read_file(book_dir() / "catalog.json"), before);
  }
}

TEST_F(VolumeCommandsTest, DeleteWithMissingChapterFileAnswersTheFileError) {
  std::string v = add_volume("卷");
  std::string c = add_chapter(v, "甲", "正文");
  // The catalog still lists the chapter but its file is gone; the delete answers with the file
  // error and full path instead of treating the chapter as empty.
  fs::remove(chapter_file(v, c));
  EXPECT_EQ(h_.err("delete_volume", {{"id", v}, {"bookId", book_}}),
            "章节文件不存在: " + chapter_file(v, c).string());
}

TEST_F(VolumeCommandsTest, DeleteEmptyVolumeRemovesItsFolderAndRefreshesTotals) {
  std::string keep = add_volume("留");
  add_chapter(keep, "甲", "五个字正文");
  std::string gone = add_volume("删");
  // A non-chapter file in the volume's folder does not keep the folder from being removed.
  write_file(book_dir() / "volumes" / gone / "notes.txt", "x");
  json before = meta();
  EXPECT_EQ(h_.call("delete_volume", {{"id", gone}}).value(), "null");
  EXPECT_FALSE(fs::exists(book_dir() / "volumes" / gone));
  json vols = catalog()["volumes"];
  ASSERT_EQ(vols.size(), 1u);
  EXPECT_EQ(vols[0]["id"], keep);
  json after = meta();
  // Totals are recounted from what remains: the kept chapter's five characters give wordCount 5
  // and chapterCount 1, and updatedAt moves.
  EXPECT_EQ(after["wordCount"], 5);
  EXPECT_EQ(after["chapterCount"], 1);
  EXPECT_NE(after["updatedAt"], before["updatedAt"]);
}

TEST_F(VolumeCommandsTest, DeleteNeverRemovesFoldersOutsideTheVolume) {
  // A hand-edited catalog whose volume id climbs out of the volumes folder.
  write_file(book_dir() / "catalog.json",
             fmt::format(R"({{"bookId":"{}","volumes":[{{"id":"..","title":"x","sortOrder":0,"createdAt":"t","chapters":[]}}]}})",
                         book_));
  write_file(book_dir() / "volumes" / "v" / "c.md", "keep");
  h_.ok("delete_volume", {{"id", ".."}, {"bookId", book_}});
  EXPECT_TRUE(fs::exists(book_dir() / "volumes" / "v" / "c.md"));
  EXPECT_TRUE(fs::exists(book_dir() / "book.json"));
  EXPECT_EQ(catalog()["volumes"], json::array());
}

TEST_F(VolumeCommandsTest, ReorderPutsListedFirstAndRenumbers) {
  std::string a = add_volume("A"), b = add_volume("B"), c = add_volume("C"), d = add_volume("D");
  h_.ok("update_volume", {{"id", a}, {"data", {{"sortOrder", 40}}}});
  // d is listed twice, and a and c not at all. Duplicates count once, and the listed ids come
  // first in list order. The rest keep their catalog order: a stays before c even with sortOrder
  // 40. All volumes are then renumbered 0 to 3.
  h_.ok("reorder_volumes", {{"bookId", book_}, {"ids", {d, b, d}}});
  json vols = catalog()["volumes"];
  std::vector<std::string> order;
  for (size_t i = 0; i < vols.size(); ++i) {
    order.push_back(vols[i]["id"]);
    EXPECT_EQ(vols[i]["sortOrder"], static_cast<int>(i));
  }
  EXPECT_EQ(order, (std::vector<std::string>{d, b, a, c}));

  // An empty list leaves the order as it was.
  h_.ok("reorder_volumes", {{"bookId", book_}, {"ids", json::array()}});
  EXPECT_EQ(catalog()["volumes"][0]["id"], d);

  std::string before = read_file(book_dir() / "catalog.json");
  // The first unknown id is named in the error, and the catalog is untouched even though a is a
  // valid id.
  EXPECT_EQ(h_.err("reorder_volumes", {{"bookId", book_}, {"ids", {a, "nope", "nada"}}}), "卷不存在，无法排序: nope");
  EXPECT_EQ(read_file(book_dir() / "catalog.json"), before);
}

// A reorder names its book: one without book.json is refused like every other change, and no
// folder is made for it (an empty list of ids included).
TEST_F(VolumeCommandsTest, ReorderOfABookThatDoesNotExistIsRefused) {
  // "bare" has a folder and volumes/ but no book.json; it, "ghost" (no folder) and ".." (out of
  // books/) must each be refused by both reorder commands, even with no ids.
  fs::create_directories(home_.data_root() / "books" / "bare" / "volumes");
  for (const char* command : {"reorder_volumes", "reorder_chapters"}) {
    for (const char* book : {"ghost", "bare", ".."}) {
      SCOPED_TRACE(std::string(command) + " " + book);
      EXPECT_EQ(h_.err(command, {{"bookId", book}, {"ids", json::array()}}), std::string("Book meta not found: ") + book);
    }
  }
  EXPECT_FALSE(fs::exists(home_.data_root() / "books" / "ghost"));
  EXPECT_FALSE(fs::exists(home_.data_root() / "books" / "bare" / "catalog.json"));
  // books/.. is the data root, so no catalog.json may appear there either.
  EXPECT_FALSE(fs::exists(home_.data_root() / "catalog.json"));
}

TEST_F(VolumeCommandsTest, DeleteOfAnIdListedTwiceKeepsEveryChapterFile) {
  // A hand-edited catalog lists the volume twice: the first entry empty, the second holding
  // a chapter whose file is in the volume's folder.
  for (const std::string id : {"dup", "default"}) {
    SCOPED_TRACE(id);
    std::string donor = add_volume("借用");
    std::string chapter = add_chapter(donor, "章", "正文内容");
    json cat = catalog();
    json entry = cat["volumes"].back();
    cat["volumes"].erase(cat["volumes"].size() - 1);
    // The donor's entry is copied twice under the new id, the first copy emptied and the second
    // keeping the chapter. The donor entry itself is removed, so only the second copy lists the
    // chapter.
    json first = entry, second = entry;
    first["id"] = second["id"] = id;
    first["chapters"] = json::array();
    cat["volumes"].push_back(first);
    cat["volumes"].push_back(second);
    write_file(book_dir() / "catalog.json", cat.dump(2));
    fs::create_directories(chapter_file(id, chapter).parent_path());
    // The file is moved, by way of a temporary name, into the new id's folder, so the only copy
    // lives where the second entry points.
    fs::rename(chapter_file(donor, chapter), chapter_file(donor, chapter).string() + ".x");
    fs::rename(chapter_file(donor, chapter).string() + ".x", chapter_file(id, chapter));

    h_.ok("delete_volume", {{"id", id}, {"bookId", book_}});
    // Whichever id was deleted, the chapter's content ends up in the default volume's folder.
    EXPECT_EQ(read_file(chapter_file("default", chapter)), "正文内容");
    json after = catalog();
    std::vector<std::string> listed;
    for (const auto& v : after["volumes"]) {
      // An id other than "default" is gone from the catalog; for "default", an entry of that id
      // remains to hold the chapter.
      EXPECT_TRUE(v["id"] != id || id == "default") << v;
      for (const auto& c : v["chapters"]) listed.push_back(v["id"].get<std::string>() + "/" + c["id"].get<std::string>());
    }
    EXPECT_EQ(listed, std::vector<std::string>{"default/" + chapter});
    if (id != "default") {
      EXPECT_FALSE(fs::exists(book_dir() / "volumes" / id));
    }
    // The book still reads whole.
    EXPECT_EQ(h_.ok("get_chapters", {{"bookId", book_}})["chapters"][0]["content"], "正文内容");
    // Deleting the chapter and then the default volume clears the book for the next round, which
    // adds a new donor.
    h_.ok("delete_chapter", {{"id", chapter}, {"bookId", book_}});
    h_.ok("delete_volume", {{"id", "default"}, {"bookId", book_}});
  }
}

}  // namespace
}  // namespace testing_support
