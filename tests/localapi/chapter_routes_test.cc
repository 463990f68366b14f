/*
 * Drives the chapter routes of the local API through real HTTP calls, then checks what landed on
 * disk: catalog entries, chapter files, book totals and kept versions. Each test starts from the
 * sample book that ApiChapterTest::SetUp writes, so every expected sort order and word total is
 * counted from that book. The helpers reread the catalog from disk each time they run, so every
 * assertion sees the state left by the latest call. Refusal tests copy the catalog file first and
 * compare it byte for byte afterwards, so a refused request that wrote anything would fail.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "core/files.h"
#include "safety/version_manifest.h"
#include "store/book_files.h"
#include "store/paths.h"
#include "tests/localapi/api_client.h"
#include "tests/localapi/book_fixture.h"

namespace localapi_test {
namespace {

namespace fs = std::filesystem;
using core::ojson;

class ApiChapterTest : public ApiFixture {
 protected:
  // The base SetUp must run first because it provides the home folder, the server and call(). The
  // empty ch2 file means every listed chapter has a file to move, delete or count, and ch2 adds 0
  // to any word total.
  void SetUp() override {
    ApiFixture::SetUp();
    write_sample_book();
    ASSERT_TRUE(store::write_chapter_file("bk1", "v1", "ch2", ""));  // every chapter has its file
  }

  // Rereads the catalog from disk on every call, so a use before a request and a use after it give
  // the before and after states.
  store::Catalog catalog() { return *store::read_catalog("bk1"); }

  // "id:sortOrder" of every entry of a volume.
  std::vector<std::string> entries(std::string_view volume) {
    std::vector<std::string> out;
    // Entries come out in the catalog's list order, not sorted by sortOrder, so gaps and repeats
    // appear exactly as stored. For example, v1 shows only "ch2:1" once ch1 is gone.
    for (const auto& v : catalog().volumes)
      if (v.id == volume)
        for (const auto& c : v.chapters) out.push_back(c.id + ":" + std::to_string(c.sort_order));
    return out;
  }

  // Returns a pointer into the Catalog passed in, so the caller keeps that catalog in a variable
  // such as c for as long as it uses the result. A nullptr means no volume lists the id.
  const store::CatalogChapter* entry(const store::Catalog& c, std::string_view id) {
    for (const auto& v : c.volumes)
      for (const auto& ch : v.chapters)
        if (ch.id == id) return &ch;
    return nullptr;
  }

  // Checks only that the path exists, not what it holds. That is enough to tell which volume
  // folder a chapter's file now sits in.
  bool file_in(std::string_view volume, std::string_view chapter) {
    return fs::exists(store::chapter_file_path("bk1", volume, chapter));
  }

  // The exact body of a successful update, compared whole, so any change to formatting, field
  // order or message fails the test.
  static constexpr char kUpdated[] = "{\n  \"success\": true,\n  \"data\": null,\n  \"message\": \"章节已更新\"\n}";
};

TEST_F(ApiChapterTest, CreateWritesFileEntryAndCounts) {
  RawReply r = call("POST", "/api/chapters?bookId=bk1", R"({"title":"新章","volume_id":"v1","content":"# 标题\n正文","position":0})");
  ASSERT_EQ(r.status, 200) << r.body;
  ojson body = ojson::parse(r.body);
  // The server chooses the id, so the expected body is built around whatever id came back.
  std::string id = body["data"]["id"];
  EXPECT_EQ(r.body, fmt::format("{{\n  \"success\": true,\n  \"data\": {{\n    \"id\": \"{}\",\n    \"title\": \"新章\",\n"
                                "    \"volume_id\": \"v1\",\n    \"word_count\": 4\n  }},\n  \"message\": \"章节已创建\"\n}}",
                                id));
  // Position 0 puts the new chapter first and renumbers ch1 and ch2 to 1 and 2.
  EXPECT_EQ(entries("v1"), (std::vector<std::string>{id + ":0", "ch1:1", "ch2:2"}));
  auto c = catalog();
  const auto* e = entry(c, id);
  EXPECT_EQ(e->status, "draft");
  EXPECT_EQ(e->volume_id, "v1");
  EXPECT_EQ(e->note, std::nullopt);
  EXPECT_EQ(e->word_count, 4);
  // A freshly created entry has one timestamp for both fields.
  EXPECT_EQ(e->created_at, e->updated_at);
  EXPECT_EQ(*store::read_chapter_file("bk1", "v1", id), "# 标题\n正文");
  auto meta = *store::read_book_meta("bk1");
  EXPECT_EQ(meta.chapter_count, 4);
  // The total of 10 is 4 for the new chapter, 4 for ch1 and 2 for ch3. ch2's empty file adds
  // nothing.
  EXPECT_EQ(meta.word_count, 4 + 2 + 4);
}

TEST_F(ApiChapterTest, CreateAppendsAnEmptyChapterByDefault) {
  RawReply r = call("POST", "/api/chapters?book_id=bk1", R"({"title":"空章","volume_id":"v2","content":null})");
  ASSERT_EQ(r.status, 200) << r.body;
  std::string id = ojson::parse(r.body)["data"]["id"];
  EXPECT_EQ(ojson::parse(r.body)["data"]["word_count"], 0);
  // This call uses the book_id spelling and gives no position, so the chapter is appended after
  // ch3:0 with sortOrder 1. A null content still writes an empty file and a word_count of 0.
  EXPECT_EQ(entries("v2"), (std::vector<std::string>{"ch3:0", id + ":1"}));
  EXPECT_EQ(*store::read_chapter_file("bk1", "v2", id), "");
}

TEST_F(ApiChapterTest, CreateRefusals) {
  struct Case {
    const char* target;
    const char* body;
    int status;
    std::string message;
  };
  // Query errors and body errors each have their own message. A path-like volume or book id is
  // refused as invalid, while a well-formed volume id the book lacks gets 404.
  const Case cases[] = {
      {"/api/chapters?bookId=bk1", R"({"title":"t","volume_id":"default"})", 404, "Volume not found"},
      {"/api/chapters?bookId=bk1", R"({"title":"t","volume_id":"../v1"})", 400, "Invalid volume_id"},
      {"/api/chapters?bookId=bk1", R"({"title":"t"})", 400, "Invalid JSON: missing field `volume_id` at line 1 column 13"},
      {"/api/chapters", R"({"title":"t","volume_id":"v1"})", 400, "Missing book_id parameter"},
      {"/api/chapters?bookId=bk1/..", R"({"title":"t","volume_id":"v1"})", 400, "Invalid book_id"},
  };
  for (const auto& c : cases) {
    RawReply r = call("POST", c.target, c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, error_body(c.message)) << c.body;
  }
  // None of the refusals may leave a trace: no folder appears for the unknown default volume, and
  // v1 still has its two entries.
  EXPECT_FALSE(fs::exists(store::book_dir("bk1") / "volumes" / "default"));
  EXPECT_EQ(entries("v1").size(), 2u);
}

TEST_F(ApiChapterTest, UpdateStatusOnlyLeavesTheFile) {
  fs::file_time_type before = fs::last_write_time(store::chapter_file_path("bk1", "v1", "ch1"));
  // The unknown field extra is ignored rather than refused.
  RawReply r = call("PUT", "/api/chapters/ch1", R"({"status":"done","extra":1})");
  EXPECT_EQ(r.body, kUpdated);
  auto c = catalog();
  EXPECT_EQ(entry(c, "ch1")->status, "done");
  // A status-only change still moves updated_at away from the sample stamp.
  EXPECT_NE(entry(c, "ch1")->updated_at, kStamp);
  EXPECT_EQ(entry(c, "ch1")->word_count, 4);
  // The unchanged modification time shows the chapter file was not rewritten when no content was
  // sent.
  EXPECT_EQ(fs::last_write_time(store::chapter_file_path("bk1", "v1", "ch1")), before);
}

TEST_F(ApiChapterTest, UpdateMovesBetweenVolumes) {
  ASSERT_EQ(call("PUT", "/api/chapters/ch1", R"({"volume_id":"v2","title":"改"})").body, kUpdated);
  EXPECT_EQ(entries("v1"), (std::vector<std::string>{"ch2:1"}));
  EXPECT_EQ(entries("v2"), (std::vector<std::string>{"ch3:0", "ch1:0"}));  // keeps its old sortOrder
  auto c = catalog();
  EXPECT_EQ(entry(c, "ch1")->volume_id, "v2");
  EXPECT_EQ(entry(c, "ch1")->title, "改");
  EXPECT_TRUE(file_in("v2", "ch1"));
  EXPECT_FALSE(file_in("v1", "ch1"));

  // The empty text means default, created at the end when absent; volumeId becomes null.
  ASSERT_EQ(call("PUT", "/api/chapters/ch1", R"({"volume_id":""})").status, 200);
  c = catalog();
  // The new default volume is appended after v2 with sortOrder 0, not the next number in line.
  EXPECT_EQ(c.volumes.back().id, "default");
  EXPECT_EQ(c.volumes.back().title, "未分卷");
  EXPECT_EQ(c.volumes.back().sort_order, 0);
  EXPECT_EQ(entry(c, "ch1")->volume_id, std::nullopt);
  EXPECT_TRUE(file_in("default", "ch1"));

  // Into the existing default; there is never a second one.
  ASSERT_EQ(call("PUT", "/api/chapters/ch3", R"({"volume_id":""})").status, 200);
  c = catalog();
  // A second move to the empty id reuses the existing default volume instead of adding another.
  EXPECT_EQ(std::count_if(c.volumes.begin(), c.volumes.end(), [](auto& v) { return v.id == "default"; }), 1);
  // Both chapters keep their sortOrder of 0, so the list now holds two entries with the same
  // order.
  EXPECT_EQ(entries("default"), (std::vector<std::string>{"ch1:0", "ch3:0"}));
  EXPECT_TRUE(file_in("default", "ch3"));
  auto meta = *store::read_book_meta("bk1");
  // Moves change no total: ch1's 4 plus ch3's 2 plus ch2's 0 gives 6 words over 3 chapters.
  EXPECT_EQ(meta.word_count, 6);
  EXPECT_EQ(meta.chapter_count, 3);
}

TEST_F(ApiChapterTest, UpdateContentWithMoveWritesTargetAndRecounts) {
  ASSERT_EQ(call("PUT", "/api/chapters/ch1", R"({"volume_id":"v2","content":"新的正文"})").status, 200);
  // The new text is written in the target folder and the old file in v1 is removed, so content and
  // move are applied together.
  EXPECT_EQ(*store::read_chapter_file("bk1", "v2", "ch1"), "新的正文");
  EXPECT_FALSE(file_in("v1", "ch1"));
  auto c = catalog();
  // word_count is recounted from the new text, not carried over from the old entry.
  EXPECT_EQ(entry(c, "ch1")->word_count, 4);
  // Empty content is a real change, not an absent one: the file is emptied and the chapter then
  // counts 0 words.
  ASSERT_EQ(call("PUT", "/api/chapters/ch2", R"({"content":""})").status, 200);
  EXPECT_EQ(*store::read_chapter_file("bk1", "v1", "ch2"), "");
  EXPECT_EQ(entry(c = catalog(), "ch2")->word_count, 0);
  // Only ch1's 4 and ch3's 2 remain in the book total.
  EXPECT_EQ(store::read_book_meta("bk1")->word_count, 4 + 2);
}

TEST_F(ApiChapterTest, UpdateRefusals) {
  struct Case {
    const char* target;
    const char* body;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"/api/chapters/", "{}", 400, "Missing chapter_id"},
      {"/api/chapters/nosuch", "{}", 404, "Chapter not found"},
      {"/api/chapters/..", "{}", 400, "Invalid chapter_id"},
      {"/api/chapters/ch1", R"({"volume_id":"a/b"})", 400, "Invalid volume_id"},
      // A volume the book lacks is refused, as the window refuses it: nothing moves.
      {"/api/chapters/ch1", R"({"volume_id":"nosuch","content":"新"})", 404, "Volume not found"},
      {"/api/chapters/ch1", R"({"status":1})", 400,
       "Invalid JSON: invalid type: integer `1`, expected a string at line 1 column 11"},
  };
  // Catalog copy taken before all cases and compared after them, so no refused update may rewrite
  // it.
  std::string before = testing_support::read_file(store::catalog_path("bk1"));
  for (const auto& c : cases) {
    RawReply r = call("PUT", c.target, c.body);
    EXPECT_EQ(r.status, c.status) << c.target << " " << c.body;
    EXPECT_EQ(r.body, error_body(c.message)) << c.target << " " << c.body;
  }
  EXPECT_EQ(testing_support::read_file(store::catalog_path("bk1")), before);
}

TEST_F(ApiChapterTest, DeleteRemovesEntryAndFileKeepingGaps) {
  RawReply r = call("DELETE", "/api/chapters/ch1");
  EXPECT_EQ(r.body, "{\n  \"success\": true,\n  \"data\": null,\n  \"message\": \"章节已删除\"\n}");
  // ch2 keeps sortOrder 1, because deleting a chapter does not renumber the rest.
  EXPECT_EQ(entries("v1"), (std::vector<std::string>{"ch2:1"}));
  EXPECT_FALSE(file_in("v1", "ch1"));
  auto meta = *store::read_book_meta("bk1");
  EXPECT_EQ(meta.chapter_count, 2);
  EXPECT_EQ(meta.word_count, 2);

  // Deleting the same id again, an id with an encoded space, and an empty id are each refused with
  // their own message.
  EXPECT_EQ(call("DELETE", "/api/chapters/ch1").body, error_body("Chapter not found"));
  EXPECT_EQ(call("DELETE", "/api/chapters/a%20b").body, error_body("Chapter not found"));
  EXPECT_EQ(call("DELETE", "/api/chapters/").body, error_body("Missing chapter_id"));
}

// Chapter ids are not unique across books: a change or deletion goes to the book the query
// names, and without one an id that two books hold touches neither.
TEST_F(ApiChapterTest, AnIdInTwoBooksIsChangedOnlyInTheNamedBook) {
  (void)store::write_book_meta("bk2", sample_meta("bk2", kStamp));
  // bk2 holds its own ch1, in volume w1 and with different text, so a change sent to the wrong
  // book would show up in untouched().
  store::Catalog other{"bk2", {{"w1", "卷", 0, kStamp, {sample_chapter("ch1", "别书章", "w1", 0, 2)}}}};
  ASSERT_TRUE(store::write_catalog("bk2", other));
  ASSERT_TRUE(store::write_chapter_file("bk2", "w1", "ch1", "别书"));
  // Joins both catalogs and both ch1 texts, so one comparison covers every file a misdirected
  // request could change.
  auto untouched = [&] {
    return testing_support::read_file(store::catalog_path("bk1")) + testing_support::read_file(store::catalog_path("bk2")) +
           *store::read_chapter_file("bk1", "v1", "ch1") + *store::read_chapter_file("bk2", "w1", "ch1");
  };
  std::string before = untouched();

  struct Case {
    const char* method;
    const char* target;
    int status;
    std::string message;
  };
  // Without bookId, an id held by two books gets 400. With bookId, only that book is searched, so
  // bk1's ch2 is not found in bk2. An empty bookId, or "..", is invalid.
  const Case refused[] = {
      {"PUT", "/api/chapters/ch1", 400, "章节 ch1 同时存在于 2 本书中，请指定所属书籍 (bookId)"},
      {"DELETE", "/api/chapters/ch1", 400, "章节 ch1 同时存在于 2 本书中，请指定所属书籍 (bookId)"},
      {"PUT", "/api/chapters/ch2?bookId=bk2", 404, "Chapter not found"},
      {"DELETE", "/api/chapters/ch2?bookId=bk2", 404, "Chapter not found"},
      {"DELETE", "/api/chapters/ch1?bookId=nosuch", 404, "Chapter not found"},
      {"PUT", "/api/chapters/ch1?bookId=", 400, "Invalid book_id"},
      {"DELETE", "/api/chapters/ch1?book_id=..", 400, "Invalid book_id"},
  };
  for (const auto& c : refused) {
    // Each PUT carries a content change, so a PUT that was wrongly accepted would alter a chapter
    // file. DELETE sends no body.
    RawReply r = call(c.method, c.target, std::string_view(c.method) == "PUT" ? R"({"content":"改"})" : "");
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.body, error_body(c.message)) << c.method << " " << c.target;
  }
  EXPECT_EQ(untouched(), before);

  ASSERT_EQ(call("PUT", "/api/chapters/ch1?bookId=bk2", R"({"title":"改名","content":"改文"})").body, kUpdated);
  EXPECT_EQ(store::read_catalog("bk2")->volumes[0].chapters[0].title, "改名");
  EXPECT_EQ(*store::read_chapter_file("bk2", "w1", "ch1"), "改文");
  // The change went only to bk2: bk1's ch1 keeps its title and text.
  EXPECT_EQ(entry(catalog(), "ch1")->title, "第一章");
  EXPECT_EQ(*store::read_chapter_file("bk1", "v1", "ch1"), "第一章文");

  ASSERT_EQ(call("DELETE", "/api/chapters/ch1?book_id=bk2").status, 200);
  EXPECT_TRUE(store::read_catalog("bk2")->volumes[0].chapters.empty());
  // Deleting bk2's ch1 leaves bk1's ch1 file in place.
  EXPECT_TRUE(file_in("v1", "ch1"));
  // Now only one book holds it: no query needed.
  ASSERT_EQ(call("DELETE", "/api/chapters/ch1").status, 200);
  EXPECT_EQ(entries("v1"), (std::vector<std::string>{"ch2:1"}));
}

// As the chapter commands do, the text on disk is kept as a version before the API replaces
// it ("auto", only when it changes) or deletes the chapter ("delete"); when no version can be
// kept, nothing is changed.
TEST_F(ApiChapterTest, ReplacedAndDeletedTextIsKeptAsAVersion) {
  // Lists each kept version as kind:text in manifest order, reading the text from the version file
  // the manifest names.
  auto versions = [](std::string_view chapter) {
    std::vector<std::string> out;
    auto manifest = safety::read_version_manifest("bk1", chapter);
    for (const auto& v : manifest.value())
      out.push_back(v.kind + ":" + testing_support::read_file(safety::chapter_versions_dir("bk1", chapter) / v.file_name));
    return out;
  };
  ASSERT_EQ(call("PUT", "/api/chapters/ch1", R"({"content":"新文"})").status, 200);
  // The first content change keeps the sample ch1 text it replaced as an auto version.
  EXPECT_EQ(versions("ch1"), (std::vector<std::string>{"auto:第一章文"}));
  ASSERT_EQ(call("PUT", "/api/chapters/ch1", R"({"content":"新文","title":"同文"})").status, 200);
  // This move leaves ch1 in v2, which is why the later reads of ch1 look in v2.
  ASSERT_EQ(call("PUT", "/api/chapters/ch1", R"({"volume_id":"v2"})").status, 200);
  EXPECT_EQ(versions("ch1").size(), 1u);  // same text, or no text given: nothing to keep
  // A chapter whose file is gone is refused, as the window refuses it, and stays as it is.
  ASSERT_EQ(::unlink(store::chapter_file_path("bk1", "v1", "ch2").c_str()), 0);
  std::string listed = testing_support::read_file(store::catalog_path("bk1"));
  RawReply gone = call("PUT", "/api/chapters/ch2", R"({"content":"无文件"})");
  EXPECT_EQ(gone.status, 500);
  // The 500 reply names the missing file's full path.
  EXPECT_EQ(gone.body, error_body("章节文件不存在: " + store::chapter_file_path("bk1", "v1", "ch2").string()));
  EXPECT_TRUE(versions("ch2").empty());
  // The refused update created no file, and it kept no version of the missing text.
  EXPECT_FALSE(file_in("v1", "ch2"));
  EXPECT_EQ(testing_support::read_file(store::catalog_path("bk1")), listed);

  ASSERT_EQ(call("DELETE", "/api/chapters/ch3").status, 200);
  // Deleting ch3 keeps its last text as a delete version.
  EXPECT_EQ(versions("ch3"), (std::vector<std::string>{"delete:**三章**"}));

  // An unreadable manifest: no version can be kept, so the text and the entry stay.
  ASSERT_TRUE(core::write_file_atomic(safety::version_manifest_path("bk1", "ch1"), "not json"));
  std::string before = testing_support::read_file(store::catalog_path("bk1"));
  // Both methods fail with 500 on the unreadable manifest, and both run before anything is
  // changed.
  for (const char* method : {"PUT", "DELETE"}) {
    RawReply r = call(method, "/api/chapters/ch1", std::string_view(method) == "PUT" ? R"({"content":"再改"})" : "");
    EXPECT_EQ(r.status, 500) << method;
    EXPECT_TRUE(ojson::parse(r.body)["message"].get<std::string>().starts_with("版本清单解析失败")) << r.body;
  }
  // ch1 still holds the text from the first update, and the catalog is unchanged.
  EXPECT_EQ(*store::read_chapter_file("bk1", "v2", "ch1"), "新文");
  EXPECT_EQ(testing_support::read_file(store::catalog_path("bk1")), before);
}

TEST_F(ApiChapterTest, NamedPipesInPlaceOfFilesNeverBlockTheApi) {
  // Each read of a pipe would wait for a writer that never comes, holding the serving thread.
  ASSERT_EQ(::unlink(store::chapter_file_path("bk1", "v1", "ch1").c_str()), 0);
  ASSERT_EQ(::mkfifo(store::chapter_file_path("bk1", "v1", "ch1").c_str(), 0644), 0);
  // Listing chapters reads every chapter file. ch1's pipe must come back as empty content while
  // the other chapters keep their text.
  RawReply list = call("GET", "/api/chapters?bookId=bk1");
  ASSERT_EQ(list.status, 200) << list.body;
  ojson items = ojson::parse(list.body)["data"];
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0]["id"], "ch1");
  EXPECT_EQ(items[0]["content"], "");  // read as a failed read
  EXPECT_EQ(items[2]["content"], "**三章**");

  ASSERT_EQ(::unlink(store::book_meta_path("bk1").c_str()), 0);
  ASSERT_EQ(::mkfifo(store::book_meta_path("bk1").c_str(), 0644), 0);
  RawReply book = call("GET", "/api/books/bk1");
  EXPECT_EQ(book.status, 500);
  // A pipe in place of book.json is reported rather than read.
  EXPECT_EQ(book.body, error_body("Not a regular file"));
  // A health check answers afterwards, so no serving thread was left waiting on a pipe.
  EXPECT_EQ(call("GET", "/api/health").status, 200);
}

}  // namespace
}  // namespace localapi_test
