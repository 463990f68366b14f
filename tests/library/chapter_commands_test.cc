/*
 * Tests the chapter commands end to end: each test builds a book with volumes and chapters, calls
 * commands by name with JSON arguments, and checks the answer and the files on disk (catalog.json,
 * book.json's totals, chapter files and each chapter's versions manifest). Refusals are checked by
 * comparing the catalog's exact text before and after, so a refused command must write nothing.
 * Later tests hold the book's lock or make a folder immutable to catch a command half-way through
 * a change.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <future>

#include "store/book_files.h"
#include "store/book_lock.h"
#include "tests/library/library_fixture.h"

namespace testing_support {
namespace {

using core::json;
using Answer = ipc::Answer;

class ChapterCommandsTest : public BookTest {
 protected:
  // Reads versions/<chapter>/manifest.json; with no manifest it answers an empty array, so a
  // chapter that was never versioned compares equal to json::array().
  json versions(const std::string& chapter) {
    fs::path manifest = book_dir() / "versions" / chapter / "manifest.json";
    return fs::exists(manifest) ? json::parse(read_file(manifest)) : json::array();
  }
};

TEST_F(ChapterCommandsTest, GetChaptersAnswersCatalogOrderWithExactRecords) {
  std::string v = add_volume("第一卷");
  std::string a = add_chapter(v, "一", "甲乙");
  std::string b = add_chapter(v, "二", "丙");
  // A sortOrder of 9 on the first chapter does not move it: the listing below still answers a then
  // b, because it follows catalog order.
  h_.ok("update_chapter", {{"id", a}, {"data", {{"sortOrder", 9}}}});
  auto answer = h_.call("get_chapters", {{"bookId", book_}});
  ASSERT_TRUE(answer) << answer.error();
  json list = json::parse(*answer);
  ASSERT_EQ(list["chapters"].size(), 2u);
  EXPECT_EQ(list["chapters"][0]["id"], a);
  EXPECT_EQ(list["chapters"][1]["id"], b);
  const json& first = list["chapters"][0];
  // The record is matched as exact text, which pins key order and the explicit nulls; the two
  // timestamps are copied from the answer because they differ in every run.
  std::string expected_chapter = fmt::format(
      R"({{"id":"{}","bookId":"{}","volumeId":"{}","title":"一","content":"甲乙","wordCount":2,"status":"draft","note":null,"targetWords":null,"sortOrder":9,"createdAt":"{}","updatedAt":"{}"}})",
      a, book_, v, first["createdAt"].get<std::string>(), first["updatedAt"].get<std::string>());
  EXPECT_TRUE(answer->starts_with(R"({"chapters":[)" + expected_chapter + ",")) << *answer;
  EXPECT_NE(answer->find(R"(],"volumes":[{"id":")" + v + R"(","bookId":")" + book_ + R"(","title":"第一卷","sortOrder":0,"createdAt":")"),
            std::string::npos);

  // An unknown book answers two empty lists rather than an error.
  EXPECT_EQ(h_.ok("get_chapters", {{"bookId", "unknown"}}), json({{"chapters", json::array()}, {"volumes", json::array()}}));
  fs::remove(chapter_file(v, b));
  // One missing file fails the whole listing, naming that file's full path.
  EXPECT_EQ(h_.err("get_chapters", {{"bookId", book_}}), "章节文件不存在: " + chapter_file(v, b).string());
}

// A long book's files are read side by side: the answer keeps catalog order, and a missing
// file fails the listing with the first such file in that order.
TEST_F(ChapterCommandsTest, GetChaptersOfALongBookKeepsOrderAndNamesTheFirstMissingFile) {
  // Two volumes, v1 then v2, with no chapters yet; the chapters are filled in below.
  store::Catalog catalog{book_, {{"v1", "卷一", 0, "t", {}}, {"v2", "卷二", 1, "t", {}}}};
  for (int i = 0; i < 1200; ++i) {
    // Ids run backwards, so sorting by id would reverse the list: i=0 gets c1199 and i=1199 gets
    // c0000.
    std::string id = fmt::format("c{:04}", 1199 - i);  // ids in reverse of catalog order
    // The first 600 chapters go to v1 and the rest to v2, so the listing spans both volumes.
    auto& volume = catalog.volumes[i < 600 ? 0 : 1];
    ASSERT_TRUE(store::write_chapter_file(book_, volume.id, id, "正文" + std::to_string(i)));
    volume.chapters.push_back(store::CatalogChapter{id, id, volume.id, i, "draft", {}, {}, 0, "t", "t"});
  }
  ASSERT_TRUE(store::write_catalog(book_, catalog));
  json list = h_.ok("get_chapters", {{"bookId", book_}});
  ASSERT_EQ(list["chapters"].size(), 1200u);
  // Samples i = 0, 199, 398, … 1194; for example i=199 must be c1000 with the text 正文199.
  for (size_t i = 0; i < 1200; i += 199) {
    EXPECT_EQ(list["chapters"][i]["id"], fmt::format("c{:04}", 1199 - i));
    EXPECT_EQ(list["chapters"][i]["content"], "正文" + std::to_string(i));
  }
  // c0100 sits at i=1099 and c0500 at i=699, both in v2.
  fs::remove(chapter_file("v2", "c0100"));
  fs::remove(chapter_file("v2", "c0500"));
  // c0500 comes first in catalog order (699 before 1099), so it is the one named, even though
  // c0100 is lower by id.
  EXPECT_EQ(h_.err("get_chapters", {{"bookId", book_}}), "章节文件不存在: " + chapter_file("v2", "c0500").string());
}

// A hand-edited entry whose chapter or volume id is no plain file name costs the author
// neither the list nor the rest of the book: it is left out and named, with the file to mend.
TEST_F(ChapterCommandsTest, GetChaptersListsTheRestAndNamesAnEntryWhoseIdNamesNoFile) {
  std::string v = add_volume("第一卷");
  std::string good = add_chapter(v, "好章", "甲乙");
  std::string later = add_chapter(v, "后章", "丙");
  // A clean catalog answers no "skipped" key at all.
  EXPECT_FALSE(h_.ok("get_chapters", {{"bookId", book_}}).contains("skipped"));

  json cat = catalog();
  json entry = cat["volumes"][0]["chapters"][0];
  // Each bad entry is a copy of a real one with only its id and title changed, so nothing but the
  // id can cause the skip.
  auto bad = [&](std::string id, std::string title) {
    json e = entry;
    e["id"] = std::move(id);
    e["title"] = std::move(title);
    return e;
  };
  auto& chapters = cat["volumes"][0]["chapters"];
  // Placed right after the good chapter, at index 1; its skip message is therefore the first one.
  chapters.insert(chapters.begin() + 1, bad("../" + good, "越界章"));
  chapters.push_back(bad("a/b", "斜线章"));
  chapters.push_back(bad("..", "点点章"));
  json odd_volume = cat["volumes"][0];
  odd_volume["id"] = "../" + v;
  odd_volume["title"] = "坏卷";
  odd_volume["chapters"] = json::array({bad("c9", "坏卷里的章")});
  cat["volumes"].push_back(odd_volume);
  write_file(book_dir() / "catalog.json", cat.dump(2));

  json list = h_.ok("get_chapters", {{"bookId", book_}});
  std::vector<std::string> ids;
  for (const auto& c : list["chapters"]) ids.push_back(c["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{good, later}));
  EXPECT_EQ(list["chapters"][0]["content"], "甲乙");
  // The volume with the bad id is still among the two volumes answered; only its chapter is left
  // out.
  EXPECT_EQ(list["volumes"].size(), 2u);
  // Four skips: the three bad entries in the first volume and the one in the odd volume.
  ASSERT_EQ(list["skipped"].size(), 4u);
  const std::string catalog_file = (book_dir() / "catalog.json").string();
  EXPECT_EQ(list["skipped"][0], fmt::format("目录中的章节《越界章》(卷 \"{}\"，章节 \"../{}\") 的编号不能用作文件名，"
                                            "未能列出；请在 {} 中改正它的编号",
                                            v, good, catalog_file));
  // The other three messages are matched by title and by their ending only.
  for (const char* title : {"斜线章", "点点章", "坏卷里的章"}) {
    bool named = false;
    for (const auto& text : list["skipped"])
      named = named || (text.get<std::string>().find(title) != std::string::npos &&
                        text.get<std::string>().ends_with(catalog_file + " 中改正它的编号"));
    EXPECT_TRUE(named) << title;
  }
}

TEST_F(ChapterCommandsTest, CreateWithoutVolumeUsesTheDefaultVolume) {
  std::string v = add_volume("第一卷");
  json first = h_.ok("create_chapter", {{"chapter", {{"bookId", book_}, {"title", "序"}, {"content", "# 序章\n你好"}}}});
  EXPECT_TRUE(first["volumeId"].is_null());
  // Four words for "# 序章\n你好": the heading mark and the line break add none.
  EXPECT_EQ(first["wordCount"], 4);
  // An empty volume id also lands in the default volume; this chapter adds no words, since the
  // totals below stay at 4.
  std::string second = add_chapter("", "尾");
  json vols = catalog()["volumes"];
  ASSERT_EQ(vols.size(), 2u);
  EXPECT_EQ(vols[0]["id"], v);
  // The default volume is created on demand and put after the volumes that already exist.
  EXPECT_EQ(vols[1]["id"], "default");
  EXPECT_EQ(vols[1]["title"], "未分卷");
  EXPECT_EQ(vols[1]["chapters"].size(), 2u);
  EXPECT_EQ(read_file(chapter_file("default", first["id"])), "# 序章\n你好");
  EXPECT_EQ(meta()["chapterCount"], 2);
  EXPECT_EQ(meta()["wordCount"], 4);
}

TEST_F(ChapterCommandsTest, CreateRefusesUnknownOrEmptyVolume) {
  for (std::string volume : {"", "nope"}) {
    EXPECT_EQ(h_.err("create_chapter", {{"chapter", {{"bookId", book_}, {"title", "x"}, {"volumeId", volume}}}}),
              "目标卷不存在: " + volume);
  }
  // Neither refusal creates a default volume as a side effect.
  EXPECT_EQ(catalog()["volumes"], json::array());
}

TEST_F(ChapterCommandsTest, CreateInBookWithoutMetaIsRefusedBeforeAnythingIsWritten) {
  EXPECT_EQ(h_.err("create_chapter", {{"chapter", {{"bookId", "bare"}, {"title", "x"}}}}), "Book meta not found: bare");
  // The bare book's folder is never created, so the refusal comes before any write.
  EXPECT_FALSE(fs::exists(home_.data_root() / "books" / "bare"));
}

TEST_F(ChapterCommandsTest, UpdateFieldsWithoutContentMakesNoVersion) {
  std::string v = add_volume("卷");
  std::string c = add_chapter(v, "旧", "正文");
  h_.ok("update_chapter", {{"id", c}, {"data", {{"note", "备注"}, {"targetWords", 3000}}}});
  auto answer = h_.call("update_chapter",
                        {{"id", c}, {"data", {{"title", "新"}, {"note", " \u3000\n"}, {"targetWords", 0}, {"status", "done"}}}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->starts_with(R"({"chapter":{"id":")")) << *answer;
  // wordDelta closes the answer and is 0 when no content was sent.
  EXPECT_TRUE(answer->ends_with(R"(},"wordDelta":0})")) << *answer;
  json chapter = json::parse(*answer)["chapter"];
  EXPECT_EQ(chapter["title"], "新");
  EXPECT_EQ(chapter["status"], "done");
  EXPECT_TRUE(chapter["note"].is_null());
  EXPECT_TRUE(chapter["targetWords"].is_null());
  EXPECT_EQ(chapter["content"], "正文");
  EXPECT_EQ(versions(c), json::array());
}

TEST_F(ChapterCommandsTest, UpdateContentKeepsAVersionOfChangedTextOnly) {
  std::string v = add_volume("卷");
  std::string c = add_chapter(v, "章", "一二三四五");
  // Identical content is not a change: no version is kept and the delta is 0.
  json same = h_.ok("update_chapter", {{"id", c}, {"data", {{"content", "一二三四五"}}}});
  EXPECT_EQ(same["wordDelta"], 0);
  EXPECT_EQ(versions(c), json::array());

  json changed = h_.ok("update_chapter", {{"id", c}, {"data", {{"content", "六七"}}}});
  // Five characters become two, so the delta is 2 - 5 = -3.
  EXPECT_EQ(changed["wordDelta"], -3);
  EXPECT_EQ(changed["chapter"]["wordCount"], 2);
  json list = versions(c);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["kind"], "auto");
  // The automatic version holds the text as it was before the update.
  EXPECT_EQ(read_file(list[0]["path"].get<std::string>()), "一二三四五");
  EXPECT_EQ(read_file(chapter_file(v, c)), "六七");
  EXPECT_EQ(catalog()["volumes"][0]["chapters"][0]["wordCount"], 2);
  EXPECT_EQ(meta()["wordCount"], 2);
}

TEST_F(ChapterCommandsTest, UpdateMovesBetweenVolumes) {
  std::string a = add_volume("甲卷");
  std::string b = add_volume("乙卷");
  std::string c1 = add_chapter(a, "一", "内容");
  std::string c2 = add_chapter(a, "二", "其他");
  add_volume("x");  // not the default volume
  h_.ok("create_chapter", {{"chapter", {{"bookId", book_}, {"title", "零"}}}});

  // Naming its own volume moves the entry to the end; the file stays.
  h_.ok("update_chapter", {{"id", c1}, {"data", {{"volumeId", a}}}});
  // chapter_ids takes a volume's index in the catalog; index 0 is 甲卷.
  EXPECT_EQ(chapter_ids(0), (std::vector<std::string>{c2, c1}));
  EXPECT_EQ(read_file(chapter_file(a, c1)), "内容");

  // Without content the file is moved; with content the new file is written and the old removed.
  json moved = h_.ok("update_chapter", {{"id", c1}, {"data", {{"volumeId", b}}}});
  EXPECT_EQ(moved["chapter"]["volumeId"], b);
  EXPECT_EQ(moved["chapter"]["content"], "内容");
  EXPECT_FALSE(fs::exists(chapter_file(a, c1)));
  h_.ok("update_chapter", {{"id", c2}, {"data", {{"volumeId", b}, {"content", "新的"}}}});
  EXPECT_FALSE(fs::exists(chapter_file(a, c2)));
  EXPECT_EQ(read_file(chapter_file(b, c2)), "新的");
  // 乙卷 lists its chapters in the order they were moved in.
  EXPECT_EQ(chapter_ids(1), (std::vector<std::string>{c1, c2}));

  // An empty volume id means the default volume and clears the entry's volumeId.
  json to_default = h_.ok("update_chapter", {{"id", c1}, {"data", {{"volumeId", ""}}}});
  EXPECT_TRUE(to_default["chapter"]["volumeId"].is_null());
  EXPECT_TRUE(fs::exists(chapter_file("default", c1)));

  std::string before = read_file(book_dir() / "catalog.json");
  EXPECT_EQ(h_.err("update_chapter", {{"id", c2}, {"data", {{"volumeId", "nope"}, {"content", "变"}}}}),
            "目标卷不存在: nope");
  // A refused move with content leaves the catalog's text and the chapter's current file as they
  // were.
  EXPECT_EQ(read_file(book_dir() / "catalog.json"), before);
  EXPECT_EQ(read_file(chapter_file(b, c2)), "新的");
}

// A folder whose entries nobody, root included, may remove (ext4's immutable flag); given back
// when the test ends, so the temporary home can go.
class ImmutableFolder {
 public:
  // Sets the flag at once; held() tells whether that worked, since it needs a file system and user
  // that allow it.
  explicit ImmutableFolder(const fs::path& dir) : dir_(dir) { set(true); }
  ~ImmutableFolder() { set(false); }
  bool held() const { return held_; }
  void release() { set(false); }

 private:
  // Clearing when the flag was never set does nothing, so the destructor after release() or after
  // a failed set leaves the folder alone.
  void set(bool on) {
    if (!on && !held_) return;
    int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      // Only the immutable bit is changed; every other flag read back is written again as it was.
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      // held_ follows only a successful set, so a failed clear keeps it true.
      if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0) held_ = on;
    }
    ::close(fd);
  }
  fs::path dir_;
  bool held_ = false;
};

// The old copy of a moved chapter that cannot be removed is described the same way by the
// refusal of the next change and by the integrity check, with what to do; once it can go, the
// next change finishes the move.
TEST_F(ChapterCommandsTest, AnOldCopyThatCannotBeRemovedIsNamedWithWhatToDo) {
  std::string a = add_volume("甲卷");
  std::string b = add_volume("乙卷");
  std::string c1 = add_chapter(a, "一", "内容");
  // With 甲卷's folder immutable, a move can write the new file but cannot remove the old one.
  ImmutableFolder stuck(book_dir() / "volumes" / a);
  if (!stuck.held()) GTEST_SKIP() << "this file system or user cannot make a folder immutable";
  (void)h_.call("update_chapter", {{"id", c1}, {"data", {{"volumeId", b}, {"content", "改过"}}}});
  ASSERT_TRUE(fs::exists(chapter_file(a, c1)));
  ASSERT_EQ(read_file(chapter_file(b, c1)), "改过");

  const std::string description =
      "上次移动章节时留下的旧文件无法删除（请删除这个文件，或修正它所在文件夹的权限（需要允许在其中删除文件）；"
      "在此之前这本书的章节无法修改）";
  // The refusal adds the file's path; the integrity check gives the same description with the path
  // in its own field.
  const std::string refusal = "上次移动章节时留下的旧文件无法删除: " + chapter_file(a, c1).string() +
                              "（请删除这个文件，或修正它所在文件夹的权限（需要允许在其中删除文件）；"
                              "在此之前这本书的章节无法修改）";
  EXPECT_EQ(h_.err("update_chapter", {{"id", c1}, {"data", {{"content", "新的"}}}}), refusal);
  json issues = h_.ok("run_book_integrity_check", {{"bookId", book_}});
  ASSERT_EQ(issues.size(), 1u) << issues.dump();
  EXPECT_EQ(issues[0]["message"], description);
  EXPECT_EQ(issues[0]["path"], chapter_file(a, c1).string());

  stuck.release();
  // Once the folder can be changed, this plain content update also removes the old copy.
  h_.ok("update_chapter", {{"id", c1}, {"data", {{"content", "新的"}}}});
  EXPECT_FALSE(fs::exists(chapter_file(a, c1)));
  EXPECT_EQ(read_file(chapter_file(b, c1)), "新的");
  EXPECT_EQ(h_.ok("run_book_integrity_check", {{"bookId", book_}}), json::array());
}

TEST_F(ChapterCommandsTest, UpdateErrors) {
  std::string v = add_volume("卷");
  std::string c = add_chapter(v, "章", "正文");
  fs::remove(chapter_file(v, c));
  std::string before = read_file(book_dir() / "catalog.json");
  // Even a title-only update is refused while the chapter's file is missing.
  EXPECT_EQ(h_.err("update_chapter", {{"id", c}, {"data", {{"title", "x"}}}}),
            "章节文件不存在: " + chapter_file(v, c).string());
  EXPECT_EQ(read_file(book_dir() / "catalog.json"), before);
  // An unknown id, one with a parent step and an empty one are all simply not found, for update
  // and for delete.
  for (const std::string& id : std::vector<std::string>{"missing", "../" + c, ""}) {
    EXPECT_EQ(h_.err("update_chapter", {{"id", id}, {"data", json::object()}}), "Chapter not found: " + id);
    EXPECT_EQ(h_.err("delete_chapter", {{"id", id}}), "Chapter not found: " + id);
  }
}

TEST_F(ChapterCommandsTest, DeleteKeepsAVersionThenRemovesEntryAndFile) {
  std::string v = add_volume("卷");
  std::string keep = add_chapter(v, "留", "一二");
  std::string c = add_chapter(v, "删", "三四五");
  // A delete answers the literal text null.
  EXPECT_EQ(h_.call("delete_chapter", {{"id", c}}).value(), "null");
  EXPECT_EQ(chapter_ids(0), std::vector<std::string>{keep});
  EXPECT_FALSE(fs::exists(chapter_file(v, c)));
  json list = versions(c);
  ASSERT_EQ(list.size(), 1u);
  // The version kept on delete has kind "delete" and holds the removed text.
  EXPECT_EQ(list[0]["kind"], "delete");
  EXPECT_EQ(read_file(list[0]["path"].get<std::string>()), "三四五");
  EXPECT_EQ(meta()["wordCount"], 2);
  EXPECT_EQ(meta()["chapterCount"], 1);

  // Without its file, the version step fails and nothing changes.
  fs::remove(chapter_file(v, keep));
  std::string before = read_file(book_dir() / "catalog.json");
  // Without its file, the delete is refused and the catalog's text stays as it was.
  EXPECT_EQ(h_.err("delete_chapter", {{"id", keep}}), "章节文件不存在: " + chapter_file(v, keep).string());
  EXPECT_EQ(read_file(book_dir() / "catalog.json"), before);
}

TEST_F(ChapterCommandsTest, ReorderSortsEachVolumeByItsOwnIds) {
  std::string a = add_volume("甲"), b = add_volume("乙");
  std::string a1 = add_chapter(a, "a1"), a2 = add_chapter(a, "a2"), a3 = add_chapter(a, "a3");
  std::string b1 = add_chapter(b, "b1"), b2 = add_chapter(b, "b2");
  // The ids mix both volumes: each volume puts its listed ids first in the given order, and its
  // unlisted chapters follow in their old order, so 甲 becomes a3, a1, a2.
  h_.ok("reorder_chapters", {{"bookId", book_}, {"ids", {b2, a3, a1}}});
  EXPECT_EQ(chapter_ids(0), (std::vector<std::string>{a3, a1, a2}));
  EXPECT_EQ(chapter_ids(1), (std::vector<std::string>{b2, b1}));
  json vols = catalog()["volumes"];
  for (const auto& vol : vols) {
    // sortOrder is rewritten to each chapter's position, 0 to n-1.
    for (size_t i = 0; i < vol["chapters"].size(); ++i) EXPECT_EQ(vol["chapters"][i]["sortOrder"], static_cast<int>(i));
  }
  std::string before = read_file(book_dir() / "catalog.json");
  // One unknown id refuses the whole reorder.
  EXPECT_EQ(h_.err("reorder_chapters", {{"bookId", book_}, {"ids", {a1, "ghost"}}}), "章节不存在，无法排序: ghost");
  EXPECT_EQ(read_file(book_dir() / "catalog.json"), before);
}

TEST_F(ChapterCommandsTest, RecentWritingEntryWaitsForAMoveInProgress) {
  std::string v1 = add_volume("第一卷"), v2 = add_volume("第二卷");
  std::string id = add_chapter(v1, "一", "甲乙");
  std::future<Answer> answer;
  {
    // The guard holds the book's lock until the end of this block.
    store::BookGuard guard = store::lock_book(book_);
    // Half-way through a move: the file is in the new folder, the catalog not yet rewritten.
    fs::create_directories(chapter_file(v2, id).parent_path());
    fs::rename(chapter_file(v1, id), chapter_file(v2, id));
    // The call runs on another thread and captures by reference; answer.get() below comes after
    // the guard is released.
    answer = std::async(std::launch::async, [&] { return h_.call("get_recent_writing_entry"); });
    // 200 ms without an answer shows the call waits for the lock instead of reading the half-moved
    // book.
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    json cat = catalog();
    json* from = nullptr;
    json* to = nullptr;
    // Of the two volumes, v1 becomes the source and the other the target.
    for (auto& v : cat["volumes"]) (v["id"] == v1 ? from : to) = &v;
    json entry = (*from)["chapters"][0];
    entry["volumeId"] = v2;
    (*from)["chapters"] = json::array();
    (*to)["chapters"] = json::array({entry});
    write_file(book_dir() / "catalog.json", cat.dump(2));
  }
  auto got = answer.get();
  ASSERT_TRUE(got) << got.error();
  // After the lock is released the call sees the finished move and answers this chapter.
  EXPECT_EQ(json::parse(*got)["chapterId"], id);
}

TEST_F(ChapterCommandsTest, ChapterIdHeldByTwoBooksNeedsItsBook) {
  // The watcher names adopted chapters by their file, so two books can both hold "第一章".
  std::string other = make_book("另一本");
  const std::string id = "第一章";
  for (const std::string& book : {book_, other}) {
    // Each book gets one chapter, which is then given the shared id in its catalog and file name.
    std::string placeholder = h_.ok("create_chapter", {{"chapter", {{"bookId", book}, {"title", "章"}}}})["id"];
    json cat = json::parse(read_file(book_dir(book) / "catalog.json"));
    cat["volumes"][0]["chapters"][0]["id"] = id;
    write_file(book_dir(book) / "catalog.json", cat.dump(2));
    fs::rename(book_dir(book) / "volumes" / "default" / (placeholder + ".md"),
               book_dir(book) / "volumes" / "default" / (id + ".md"));
    write_file(book_dir(book) / "volumes" / "default" / (id + ".md"), "原文" + book);
  }
  const std::string ambiguous = "章节 第一章 同时存在于 2 本书中，请指定所属书籍 (bookId)";
  // Without bookId, an id held by two books is refused for update and delete alike.
  EXPECT_EQ(h_.err("update_chapter", {{"id", id}, {"data", {{"content", "改"}}}}), ambiguous);
  EXPECT_EQ(h_.err("delete_chapter", {{"id", id}}), ambiguous);
  EXPECT_EQ(h_.err("update_chapter", {{"id", id}, {"data", json::object()}, {"bookId", "nobook"}}),
            "Chapter not found: " + id);
  // Neither refusal touched either book's file.
  for (const std::string& book : {book_, other})
    EXPECT_EQ(read_file(book_dir(book) / "volumes" / "default" / (id + ".md")), "原文" + book);

  EXPECT_EQ(h_.ok("update_chapter", {{"id", id}, {"data", {{"content", "改"}}}, {"bookId", other}})["chapter"]["bookId"],
            other);
  EXPECT_EQ(read_file(book_dir(other) / "volumes" / "default" / (id + ".md")), "改");
  EXPECT_EQ(read_file(book_dir() / "volumes" / "default" / (id + ".md")), "原文" + book_);
  // Naming the book deletes only that book's copy; the other book's edited file stays.
  h_.ok("delete_chapter", {{"id", id}, {"bookId", book_}});
  EXPECT_FALSE(fs::exists(book_dir() / "volumes" / "default" / (id + ".md")));
  EXPECT_EQ(read_file(book_dir(other) / "volumes" / "default" / (id + ".md")), "改");
  // Held by one book only now: found without bookId again.
  EXPECT_EQ(h_.ok("update_chapter", {{"id", id}, {"data", {{"title", "新题"}}}})["chapter"]["title"], "新题");
}

}  // namespace
}  // namespace testing_support
