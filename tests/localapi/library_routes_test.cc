/*
 * Exercises the book, volume and chapter-list routes of the local API against the sample book that
 * ApiLibraryTest::SetUp writes, checking both the exact reply and the files left on disk. Read
 * tests compare replies with the stored JSON itself, and write tests reread the catalog and
 * book.json afterwards. Refusal tests require the catalog to stay byte for byte the same. Later
 * tests cover volume ids shared by two books, a cached book list kept in step with
 * library::list_books, and a chapter listing that waits on the book lock.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include <fmt/format.h>

#include "library/book_commands.h"
#include "store/book_files.h"
#include "store/book_lock.h"
#include "store/paths.h"
#include "tests/localapi/api_client.h"
#include "tests/localapi/book_fixture.h"

namespace localapi_test {
namespace {

namespace fs = std::filesystem;
using core::ojson;

class ApiLibraryTest : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    // Unlike the chapter tests, ch2 gets no file here, which is why its listed content is empty.
    write_sample_book();
  }

  store::Catalog catalog() { return *store::read_catalog("bk1"); }
  // Gives id:sortOrder in catalog order, so gaps left by a deletion stay visible, as in v1:1 and
  // v2:2.
  std::vector<std::string> volume_ids() {
    std::vector<std::string> ids;
    for (const auto& v : catalog().volumes) ids.push_back(v.id + ":" + std::to_string(v.sort_order));
    return ids;
  }
  static ojson data_of(const RawReply& r) { return ojson::parse(r.body)["data"]; }
};

TEST_F(ApiLibraryTest, OneBookByteForByte) {
  RawReply r = call("GET", "/api/books/bk1");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  // Compared byte for byte: two-space indentation, camelCase keys, nulls kept for unset fields,
  // and the sample meta's stored totals rather than recounted ones.
  EXPECT_EQ(r.body, R"({
  "success": true,
  "data": {
    "id": "bk1",
    "title": "书bk1",
    "cover": null,
    "genre": "玄幻",
    "description": null,
    "author": null,
    "targetWords": null,
    "tags": [
      "a"
    ],
    "wordCount": 99,
    "chapterCount": 9,
    "createdAt": "2024-01-01T00:00:00+00:00",
    "updatedAt": "2024-01-01T00:00:00+00:00",
    "status": "draft",
    "worldviewId": null
  },
  "message": "Loaded book bk1"
})");
}

TEST_F(ApiLibraryTest, ReadRoutes) {
  (void)store::write_book_meta("bk2", sample_meta("bk2", "2025-01-01T00:00:00+00:00"));
  RawReply books = call("GET", "/api/books");
  EXPECT_EQ(ojson::parse(books.body)["message"], "Found 2 books");
  // bk2's later updatedAt puts it ahead of bk1.
  EXPECT_EQ(data_of(books)[0]["id"], "bk2");  // newest updatedAt first
  // The listed entry equals bk1's book.json as parsed, so the list neither adds nor drops a field.
  EXPECT_EQ(data_of(books)[1], ojson::parse(testing_support::read_file(store::book_meta_path("bk1"))));

  ojson stored = ojson::parse(testing_support::read_file(store::catalog_path("bk1")))["volumes"];
  // The query form, the path form, and book_id given after an empty parameter all read the same
  // stored volumes.
  for (const char* target : {"/api/volumes?bookId=bk1", "/api/volumes/bk1", "/api/volumes?x=&book_id=bk1"}) {
    RawReply r = call("GET", target);
    EXPECT_EQ(data_of(r), stored) << target;
    EXPECT_EQ(ojson::parse(r.body)["message"], "Found 2 volumes") << target;
  }

  RawReply chapters = call("GET", "/api/chapters?bookId=bk1");
  EXPECT_EQ(ojson::parse(chapters.body)["message"], "Found 3 chapters");
  ojson items = data_of(chapters);
  ASSERT_EQ(items.size(), 3u);
  // ch2 has no file in this setup, so its content is empty, while wordCount 7 still comes from its
  // catalog entry.
  EXPECT_EQ(core::to_compact(items[1]),
            R"({"bookId":"bk1","content":"","createdAt":"2024-01-01T00:00:00+00:00","id":"ch2","sortOrder":1,)"
            R"("status":"draft","title":"第二章","updatedAt":"2024-01-01T00:00:00+00:00","volumeId":"v1","wordCount":7})");
  EXPECT_EQ(items[0]["content"], "第一章文");
  EXPECT_EQ(items[2]["content"], "**三章**");
  EXPECT_EQ(items[2]["volumeId"], nullptr);  // the entry's own field, not the holding volume

  // An unknown book lists no chapters and still answers with success.
  RawReply none = call("GET", "/api/chapters?bookId=nosuchbook");
  EXPECT_EQ(none.body, "{\n  \"success\": true,\n  \"data\": [],\n  \"message\": \"Found 0 chapters\"\n}");
}

TEST_F(ApiLibraryTest, ErrorReplies) {
  // A truncated catalog for book bad gives the parse error followed by the book and the catalog's
  // path.
  testing_support::write_file(store::catalog_path("bad"), "{\"bookId\":");
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    int status;
    std::string message;
  };
  // A missing volume id in the path is reported even when the body does not parse. For POST
  // /api/volumes, an unparsable body is reported before the missing book_id. Duplicate fields,
  // negative positions, wrong types and trailing text are all refused.
  const Case cases[] = {
      {"GET", "/api/books/", "", 400, "Missing book_id"},
      {"GET", "/api/books/nosuch", "", 500, "Book meta not found: nosuch"},
      {"GET", "/api/books/..", "", 400, "Invalid book_id"},
      {"GET", "/api/volumes", "", 400, "Missing book_id parameter"},
      {"GET", "/api/chapters", "", 400, "Missing book_id parameter"},
      {"GET", "/api/volumes?bookId=", "", 400, "Invalid book_id"},
      {"GET", "/api/chapters?bookId=..", "", 400, "Invalid book_id"},
      {"GET", "/api/volumes?bookId=bad", "", 500,
       "Failed to parse catalog: EOF while parsing a value at line 1 column 10（书籍《bad》的目录文件 " +
           store::catalog_path("bad").string() + "）"},
      {"POST", "/api/volumes", R"({"title":"t"})", 400, "Missing book_id parameter"},
      {"POST", "/api/volumes", "{", 400, "Invalid JSON: EOF while parsing an object at line 1 column 1"},
      {"POST", "/api/volumes?bookId=bk1", R"({"position":1})", 400, "Invalid JSON: missing field `title` at line 1 column 14"},
      {"POST", "/api/volumes?bookId=bk1", R"({"title":"a","title":"b"})", 400,
       "Invalid JSON: duplicate field `title` at line 1 column 24"},
      {"POST", "/api/volumes?bookId=bk1", R"({"title":"a","position":-1})", 400,
       "Invalid JSON: invalid value: integer `-1`, expected u64 at line 1 column 26"},
      {"POST", "/api/volumes?bookId=bk1", R"({"title":1})", 400,
       "Invalid JSON: invalid type: integer `1`, expected a string at line 1 column 10"},
      {"POST", "/api/volumes?bookId=bk1", R"({"title":"a"} x)", 400, "Invalid JSON: trailing characters at line 1 column 15"},
      {"PUT", "/api/volumes/", "not json", 400, "Missing volume_id"},
      {"PUT", "/api/volumes/nosuch", "{}", 404, "Volume not found"},
      {"PUT", "/api/volumes/..", "{}", 400, "Invalid volume_id"},
      {"PUT", "/api/volumes/v1", R"({"title":5})", 400,
       "Invalid JSON: invalid type: integer `5`, expected a string at line 1 column 10"},
      {"DELETE", "/api/volumes/", "", 400, "Missing volume_id"},
      {"DELETE", "/api/volumes/nosuch", "", 404, "Volume not found"},
  };
  // Catalog copy that every refusal must leave untouched.
  std::string before = testing_support::read_file(store::catalog_path("bk1"));
  for (const auto& c : cases) {
    RawReply r = call(c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.body, error_body(c.message)) << c.method << " " << c.target;
  }
  EXPECT_EQ(testing_support::read_file(store::catalog_path("bk1")), before);
}

TEST_F(ApiLibraryTest, CreateVolumeInsertsAndRenumbers) {
  struct Case {
    const char* body;
    int64_t sort_order;
    size_t index;
  };
  // With no position, a null position, or one past the end, the volume is appended at index 2,
  // while position 0 puts it first. An empty title is accepted.
  const Case cases[] = {{R"({"title":"新卷"})", 2, 2}, {R"({"title":"新卷","position":0})", 0, 0},
                        {R"({"title":"新卷","position":99,"extra":true})", 2, 2}, {R"({"title":"","position":null})", 2, 2}};
  for (const auto& c : cases) {
    // Rewrites the sample book each round, so every case starts from the same two volumes.
    write_sample_book();
    RawReply r = call("POST", "/api/volumes?bookId=bk1", c.body);
    ASSERT_EQ(r.status, 200) << c.body << r.body;
    ojson data = data_of(r);
    EXPECT_EQ(ojson::parse(r.body)["message"], "卷已创建");
    std::string id = data["id"];
    // The server chooses the id, and its length is fixed at 36 characters.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(core::to_compact(data), fmt::format(R"({{"id":"{}","title":{},"sort_order":{}}})", id,
                                                  core::to_compact(ojson::parse(c.body)["title"]), c.sort_order));
    auto volumes = catalog().volumes;
    ASSERT_EQ(volumes.size(), 3u);
    EXPECT_EQ(volumes[c.index].id, id) << c.body;
    EXPECT_TRUE(volumes[c.index].chapters.empty());
    // After any insert, sort orders are renumbered 0, 1, 2 in list order.
    for (size_t i = 0; i < volumes.size(); ++i) EXPECT_EQ(volumes[i].sort_order, static_cast<int64_t>(i));
  }
  // A new empty volume changes no total: book.json is left as it was.
  EXPECT_EQ(store::read_book_meta("bk1")->chapter_count, 9);
}

// A book id that names no book makes no folder: the volume is refused as the window refuses it.
TEST_F(ApiLibraryTest, CreateVolumeInABookWithoutBookJsonIsRefused) {
  fs::create_directories(store::book_dir("bare"));
  // bare has a folder but no book.json, and fresh has neither; both are refused the same way.
  for (const char* book : {"fresh", "bare"}) {
    RawReply r = call("POST", fmt::format("/api/volumes?bookId={}", book), R"({"title":"卷"})");
    EXPECT_EQ(r.status, 404) << book;
    EXPECT_EQ(r.body, error_body(fmt::format("Book meta not found: {}", book)));
    EXPECT_FALSE(fs::exists(store::catalog_path(book))) << book;
  }
  EXPECT_FALSE(fs::exists(store::book_dir("fresh")));
}

TEST_F(ApiLibraryTest, RenameVolumeTouchesOnlyTheTitle) {
  std::string meta_before = testing_support::read_file(store::book_meta_path("bk1"));
  std::string catalog_before = testing_support::read_file(store::catalog_path("bk1"));
  // An empty body succeeds but leaves the catalog byte for byte unchanged.
  RawReply same = call("PUT", "/api/volumes/v2", "{}");
  EXPECT_EQ(same.body, "{\n  \"success\": true,\n  \"data\": null,\n  \"message\": \"卷已更新\"\n}");
  EXPECT_EQ(testing_support::read_file(store::catalog_path("bk1")), catalog_before);

  EXPECT_EQ(call("PUT", "/api/volumes/v2?bookId=bk1", R"({"title":"改名"})").status, 200);
  auto c = catalog();
  EXPECT_EQ(c.volumes[1].title, "改名");
  // Only the title changes; the sort order, creation stamp and book.json stay as they were.
  EXPECT_EQ(c.volumes[1].sort_order, 1);
  EXPECT_EQ(c.volumes[1].created_at, kStamp);
  EXPECT_EQ(testing_support::read_file(store::book_meta_path("bk1")), meta_before);
}

TEST_F(ApiLibraryTest, DeleteVolumeListedTwiceMovesTheChaptersOfEveryEntry) {
  // A hand-edited catalog lists v1 again, holding v2's chapter (its file moved along).
  auto c = catalog();
  // Giving the second volume the id v1 makes two entries with that id. ch3's file is moved into
  // v1's folder to match.
  c.volumes[1].id = "v1";
  ASSERT_TRUE(store::write_catalog("bk1", c));
  fs::rename(store::chapter_file_path("bk1", "v2", "ch3"), store::chapter_file_path("bk1", "v1", "ch3"));
  ASSERT_EQ(call("DELETE", "/api/volumes/v1").status, 200);
  c = catalog();
  ASSERT_EQ(c.volumes.size(), 1u);
  EXPECT_EQ(c.volumes[0].id, "default");
  std::vector<std::string> ids;
  for (const auto& ch : c.volumes[0].chapters) ids.push_back(ch.id);
  // Both v1 entries are gone, and their chapters are gathered into default in list order.
  EXPECT_EQ(ids, (std::vector<std::string>{"ch1", "ch2", "ch3"}));
  EXPECT_EQ(*store::read_chapter_file("bk1", "default", "ch1"), "第一章文");
  EXPECT_EQ(*store::read_chapter_file("bk1", "default", "ch3"), "**三章**");
}

TEST_F(ApiLibraryTest, DeleteVolumeMovesItsChaptersIntoDefault) {
  // Gives ch2 a file so every chapter of v1 has one to carry into default.
  ASSERT_TRUE(store::write_chapter_file("bk1", "v1", "ch2", ""));
  RawReply r = call("DELETE", "/api/volumes/v1");
  EXPECT_EQ(r.body, "{\n  \"success\": true,\n  \"data\": null,\n  \"message\": \"卷已删除\"\n}");
  auto c = catalog();
  ASSERT_EQ(c.volumes.size(), 2u);
  EXPECT_EQ(c.volumes[0].id, "v2");
  // default is appended after the remaining volume.
  EXPECT_EQ(c.volumes[1].id, "default");
  EXPECT_EQ(c.volumes[1].title, "未分卷");
  ASSERT_EQ(c.volumes[1].chapters.size(), 2u);
  // The window shows a chapter by its own volumeId: the deleted volume's id would leave it in
  // a group of its own, so it is cleared; the order within the list is kept.
  for (const auto& ch : c.volumes[1].chapters) EXPECT_EQ(ch.volume_id, std::nullopt) << ch.id;
  // The second moved chapter keeps its sortOrder of 1.
  EXPECT_EQ(c.volumes[1].chapters[1].sort_order, 1);
  EXPECT_FALSE(fs::exists(store::book_dir("bk1") / "volumes" / "v1"));
  EXPECT_EQ(*store::read_chapter_file("bk1", "default", "ch1"), "第一章文");
  EXPECT_FALSE(fs::exists(store::chapter_file_path("bk1", "v1", "ch1")));
  auto meta = *store::read_book_meta("bk1");
  // Totals are recounted: three chapters, and ch1's 4 plus ch3's 2 plus ch2's 0 words.
  EXPECT_EQ(meta.chapter_count, 3);
  EXPECT_EQ(meta.word_count, 6);

  // A second volume's chapters join the existing default; an empty volume just goes.
  EXPECT_EQ(call("DELETE", "/api/volumes/v2").status, 200);
  c = catalog();
  ASSERT_EQ(c.volumes.size(), 1u);
  EXPECT_EQ(c.volumes[0].chapters.size(), 3u);
  EXPECT_EQ(*store::read_chapter_file("bk1", "default", "ch3"), "**三章**");
}

TEST_F(ApiLibraryTest, DeleteEmptyVolumeAddsNoDefault) {
  // Position 0 renumbers v1 and v2 to 1 and 2.
  ASSERT_EQ(call("POST", "/api/volumes?bookId=bk1", R"({"title":"空","position":0})").status, 200);
  std::string empty_id = catalog().volumes[0].id;
  EXPECT_EQ(call("DELETE", "/api/volumes/" + empty_id).status, 200);
  // Deleting the empty volume leaves v1 and v2 at 1 and 2 and adds no default volume.
  EXPECT_EQ(volume_ids(), (std::vector<std::string>{"v1:1", "v2:2"}));
}

// The book list is cached between requests; every kind of change must show at the next one,
// exactly as list_books sees it.
TEST_F(ApiLibraryTest, BookListFollowsEveryChangeOfTheLibrary) {
  fs::path books = home_.data_root() / "books";
  fs::path outside = home_.home() / "outside.json";
  // Compares the route's reply with a fresh list_books result after each change. The step name
  // shows which change made them differ.
  auto expect_same_as_lister = [&](const char* step) {
    RawReply r = call("GET", "/api/books");
    ASSERT_EQ(r.status, 200) << step;
    ojson expected = ojson::array();
    auto listed = library::list_books();
    ASSERT_TRUE(listed.has_value()) << step;
    for (const auto& meta : *listed) expected.push_back(store::to_ojson(meta));
    EXPECT_EQ(data_of(r), expected) << step;
    EXPECT_EQ(ojson::parse(r.body)["message"], fmt::format("Found {} books", expected.size())) << step;
  };
  auto edit = [](std::string id, auto change) {
    auto meta = *store::read_book_meta(id);
    change(meta);
    (void)store::write_book_meta(id, meta);
  };
  expect_same_as_lister("start");
  // A second read with nothing changed must give the same list as well.
  expect_same_as_lister("unchanged");
  edit("bk1", [](store::BookMeta& m) { m.title = "改了"; });
  expect_same_as_lister("atomic rewrite");
  std::string text = testing_support::read_file(books / "bk1" / "book.json");
  text.replace(text.find("改了"), std::string("改了").size(), "变了");
  testing_support::write_file(books / "bk1" / "book.json", text);  // in place, same size
  expect_same_as_lister("in-place rewrite");
  (void)store::write_book_meta("bk2", sample_meta("bk2", "2026-01-01T00:00:00+00:00"));
  expect_same_as_lister("new book");
  fs::create_directories(books / "no-meta");
  testing_support::write_file(books / "stray.txt", "x");
  expect_same_as_lister("folder without book.json and a stray file");
  testing_support::write_file(books / "no-meta" / "book.json", testing_support::read_file(books / "bk2" / "book.json"));
  expect_same_as_lister("book.json appears");
  testing_support::write_file(books / "bk2" / "book.json", "{");
  // A book.json that no longer parses must change the list just as list_books sees it.
  expect_same_as_lister("book.json no longer parses");
  fs::rename(books / "bk1", books / "bk9");
  expect_same_as_lister("folder renamed");
  fs::remove_all(books / "bk9");
  expect_same_as_lister("folder removed");
  testing_support::write_file(outside, testing_support::read_file(books / "no-meta" / "book.json"));
  fs::remove(books / "no-meta" / "book.json");
  // book.json becomes a symlink to a file outside the library. The next step then changes only the
  // link's target.
  fs::create_symlink(outside, books / "no-meta" / "book.json");
  expect_same_as_lister("book.json is a link");
  std::string linked = testing_support::read_file(outside);
  linked.replace(linked.find("2026"), 4, "2027");
  testing_support::write_file(outside, linked);
  expect_same_as_lister("link target changed");
  // The whole books folder is moved aside, and writing bk5 creates a new one.
  fs::rename(books, home_.data_root() / "books.old");
  (void)store::write_book_meta("bk5", sample_meta("bk5", kStamp));
  expect_same_as_lister("books folder replaced");
  fs::remove_all(books);
  expect_same_as_lister("books folder gone");
}

// Volume ids are not unique across books: a rename or deletion goes to the book the query
// names, and without one an id that two books hold touches neither.
TEST_F(ApiLibraryTest, AVolumeIdInTwoBooksIsChangedOnlyInTheNamedBook) {
  (void)store::write_book_meta("bk0", sample_meta("bk0", "2030-01-01T00:00:00+00:00"));  // listed first
  // bk0 holds its own v1 with chapter ch9, so a rename or delete sent to the wrong book would
  // change bk0's catalog.
  store::Catalog other{"bk0", {{"v1", "别的", 0, kStamp, {sample_chapter("ch9", "别书章", "v1", 0, 2)}}}};
  ASSERT_TRUE(store::write_catalog("bk0", other));
  ASSERT_TRUE(store::write_chapter_file("bk0", "v1", "ch9", "别书"));
  auto both = [&] {
    return testing_support::read_file(store::catalog_path("bk0")) + testing_support::read_file(store::catalog_path("bk1"));
  };
  const std::string before = both();

  struct Case {
    const char* method;
    const char* target;
    int status;
    std::string message;
  };
  const std::string several = "卷 v1 同时存在于 2 本书中，请指定所属书籍 (bookId)";
  // Without bookId, an id held by two books gets 400. With bookId, only that book is searched. An
  // id held by no book gets 404.
  const Case refused[] = {
      {"PUT", "/api/volumes/v1", 400, several},
      {"DELETE", "/api/volumes/v1", 400, several},
      {"PUT", "/api/volumes/v2?bookId=bk0", 404, "Volume not found"},
      {"DELETE", "/api/volumes/v2?book_id=bk0", 404, "Volume not found"},
      {"DELETE", "/api/volumes/v1?bookId=nosuch", 404, "Volume not found"},
      {"PUT", "/api/volumes/v1?bookId=", 400, "Invalid book_id"},
      {"DELETE", "/api/volumes/v1?book_id=..", 400, "Invalid book_id"},
      {"DELETE", "/api/volumes/v7", 404, "Volume not found"},
  };
  for (const auto& c : refused) {
    RawReply r = call(c.method, c.target, std::string_view(c.method) == "PUT" ? R"({"title":"x"})" : "");
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.body, error_body(c.message)) << c.method << " " << c.target;
  }
  EXPECT_EQ(both(), before);

  const std::string other_before = testing_support::read_file(store::catalog_path("bk0"));
  ASSERT_EQ(call("PUT", "/api/volumes/v1?bookId=bk1", R"({"title":"改名"})").status, 200);
  EXPECT_EQ(catalog().volumes[0].title, "改名");
  ASSERT_EQ(call("DELETE", "/api/volumes/v1?book_id=bk1").status, 200);
  // v1's chapters moved into a new default with sortOrder 0, and v2 keeps its 1.
  EXPECT_EQ(volume_ids(), (std::vector<std::string>{"v2:1", "default:0"}));
  EXPECT_EQ(testing_support::read_file(store::catalog_path("bk0")), other_before);
  EXPECT_EQ(*store::read_chapter_file("bk0", "v1", "ch9"), "别书");
  // Now only one book holds it: no query needed.
  ASSERT_EQ(call("PUT", "/api/volumes/v1", R"({"title":"独一"})").status, 200);
  EXPECT_EQ(store::read_catalog("bk0")->volumes[0].title, "独一");
}

TEST_F(ApiLibraryTest, ChapterListWaitsForAMoveInProgress) {
  // Declared before the guard's block so the guard is released first. If the future were destroyed
  // while the lock was held, its destructor would wait on a request that is itself waiting for the
  // lock.
  std::future<RawReply> reply;
  {
    store::BookGuard guard = store::lock_book("bk1");
    // Half-way through a move: the file is in the new folder, the catalog not yet rewritten.
    fs::create_directories(store::chapter_file_path("bk1", "v2", "ch1").parent_path());
    // The file is moved while the lock is held, so the listing must not run until the catalog
    // catches up.
    fs::rename(store::chapter_file_path("bk1", "v1", "ch1"), store::chapter_file_path("bk1", "v2", "ch1"));
    reply = std::async(std::launch::async, [&] { return call("GET", "/api/chapters?bookId=bk1"); });
    // After 200 ms the listing must still be waiting on the lock.
    EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    auto c = catalog();
    auto moved = c.volumes[0].chapters[0];
    c.volumes[0].chapters.erase(c.volumes[0].chapters.begin());
    moved.volume_id = "v2";
    c.volumes[1].chapters.push_back(moved);
    // The catalog is rewritten before the guard goes, so once the listing runs, files and catalog
    // agree.
    ASSERT_TRUE(store::write_catalog("bk1", c));
  }
  RawReply r = reply.get();
  ASSERT_EQ(r.status, 200) << r.body;
  bool seen = false;
  ojson body = ojson::parse(r.body);
  for (const auto& item : body["data"]) {
    if (item["id"] != "ch1") continue;
    seen = true;
    // The listing saw the finished move: ch1's text is read from v2, and the entry carries v2.
    EXPECT_EQ(item["content"], "第一章文");
    EXPECT_EQ(item["volumeId"], "v2");
  }
  EXPECT_TRUE(seen) << r.body;
}

}  // namespace
}  // namespace localapi_test
