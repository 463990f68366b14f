// The book commands, called through the real dispatcher as the front end calls them.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/ids.h"
#include "store/book_files.h"
#include "store/paths.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using core::json;
using testing_support::CommandHarness;
using testing_support::HomeTest;
using testing_support::read_file;
using testing_support::write_file;

// Field order matters: the tests fill this with designated initializers, which must follow
// declaration order, so a seed naming .updated_at, .word_count and .created_at has to list them in
// that order. The defaults give every seeded book the same title and stamps, so a test changes
// only what it checks.
struct BookSeed {
  std::string id;
  std::string title = "书";
  std::string updated_at = "2024-01-01T00:00:00+00:00";
  int64_t word_count = 0;
  std::string created_at = "2024-01-01T00:00:00+00:00";
  std::optional<std::string> description = std::nullopt;
  std::optional<std::string> author = std::nullopt;
};

// Every test runs inside the temporary home of HomeTest, and harness_ sends commands by name
// through the dispatcher.
class BookCommandsTest : public HomeTest {
 protected:
  // The folder make_book writes into and every book command reads from.
  fs::path books() const { return home_.data_root() / "books"; }

  // Writes the metadata straight through the store instead of calling create_book, so a test picks
  // the id and the timestamps itself. Status is always "draft". Because ASSERT_TRUE in a void
  // helper only returns from the helper, a failed write does not stop the calling test on its own.
  void make_book(const BookSeed& seed) {
    store::BookMeta m;
    m.id = seed.id;
    m.title = seed.title;
    m.updated_at = seed.updated_at;
    m.created_at = seed.created_at;
    m.word_count = seed.word_count;
    m.description = seed.description;
    m.author = seed.author;
    m.status = "draft";
    ASSERT_TRUE(store::write_book_meta(seed.id, m));
  }

  // Keeps the entries' order, which the ordering tests compare against. at() throws if an entry
  // has no "id".
  static std::vector<std::string> ids(const json& list) {
    std::vector<std::string> out;
    for (const auto& b : list) out.push_back(b.at("id"));
    return out;
  }

  // Names of the folder's entries in the order the file system lists them.
  static std::vector<std::string> listing(const fs::path& dir) {
    // Ties among equal stamps are expected to keep this raw readdir order, which depends on the
    // file system, so tests build their expected order from it instead of hard-coding one.
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") out.push_back(name);
    }
    ::closedir(d);
    return out;
  }

  // Sends commands through the same dispatcher the front end uses. ok() yields the answer as JSON,
  // err() yields the error text, and call() yields the raw answer text, which is empty when the
  // command fails.
  CommandHarness harness_;
};

// With no books folder at all, every list command answers an empty array and the recent-entry
// command answers null, not an error.
TEST_F(BookCommandsTest, WithoutBooksFolderListsAreEmpty) {
  fs::remove_all(books());
  EXPECT_EQ(harness_.ok("get_books"), json::array());
  EXPECT_EQ(harness_.ok("sort_books", {{"sortBy", "title"}}), json::array());
  EXPECT_EQ(harness_.ok("search_books", {{"query", ""}}), json::array());
  EXPECT_EQ(harness_.ok("get_recent_writing_entry"), nullptr);
}

// Each bad entry stands for one way a folder can fail to be a book: no book.json, truncated JSON,
// a book.json missing fields, a plain file, and a folder whose name holds a raw byte. Only "good"
// and the linked "target" should be listed.
TEST_F(BookCommandsTest, UnreadableBookFoldersAreLeftOut) {
  make_book({.id = "good"});
  fs::create_directories(books() / "no-meta");
  write_file(books() / "broken" / "book.json", "{\"id\":");
  write_file(books() / "wrong-field" / "book.json", R"({"id":"x","title":"t"})");
  write_file(books() / "plain-file", "not a folder");
  fs::create_directories(books() / std::string("bad\xff", 4));
  // This folder holds a byte-for-byte copy of good's valid metadata, so its name alone is what
  // keeps it out of the list.
  write_file(books() / std::string("bad\xff", 4) / "book.json", read_file(books() / "good" / "book.json"));
  // A link to a book folder is followed.
  make_book({.id = "target", .title = "链接"});
  // Moves the real folder out of books and links it back, so "target" is listed only if the scan
  // follows directory links.
  fs::rename(books() / "target", home_.home() / "target");
  fs::create_directory_symlink(home_.home() / "target", books() / "target");
  auto list = harness_.ok("get_books");
  EXPECT_THAT(ids(list), ::testing::UnorderedElementsAre("good", "target"));
  // None of these books has a catalog, so there is no chapter to report.
  EXPECT_EQ(harness_.ok("get_recent_writing_entry"), nullptr);
}

TEST_F(BookCommandsTest, BookEntryForm) {
  make_book({.id = "b", .title = "标题", .updated_at = "2024-02-02T00:00:00+00:00"});
  auto list = harness_.ok("get_books");
  ASSERT_EQ(list.size(), 1u);
  // The raw text is compared, so the key order, and the fact that unset optional fields appear as
  // null rather than being left out, are both part of the contract.
  auto answer = harness_.call("get_books");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer,
            R"([{"id":"b","title":"标题","cover":null,"coverData":null,"coverFile":null,"coverSize":null,"coverThumb":null,"genre":null,"description":null,"author":null,)"
            R"("targetWords":null,"tags":null,"wordCount":0,"chapterCount":0,"createdAt":"2024-01-01T00:00:00+00:00",)"
            R"("updatedAt":"2024-02-02T00:00:00+00:00","status":"draft","worldviewId":null}])");
}

// The six "same" books share the default updated_at. "new" is later, and "longer" later still.
TEST_F(BookCommandsTest, NewestFirstAndEqualStampsKeepListingOrder) {
  for (int i = 0; i < 6; ++i) make_book({.id = "same" + std::to_string(i), .title = "同名"});
  make_book({.id = "new", .title = "同名", .updated_at = "2024-03-01T00:00:00+00:00"});
  // A longer text with the same prefix is the greater one.
  make_book({.id = "longer", .updated_at = "2024-03-01T00:00:00.5+00:00"});
  // The expected order is newest first, then the equal-stamp books in directory-listing order.
  std::vector<std::string> expected{"longer", "new"};
  for (const auto& name : listing(books()))
    if (name.rfind("same", 0) == 0) expected.push_back(name);
  EXPECT_EQ(ids(harness_.ok("get_books")), expected);

  // Equal titles: the more recently updated first, in both directions.
  auto asc = ids(harness_.ok("sort_books", {{"sortBy", "title"}, {"order", "asc"}}));
  auto desc = ids(harness_.ok("sort_books", {{"sortBy", "title"}}));
  // "new" and the "same" books, all with the same title, already ordered newest first.
  std::vector<std::string> same_title(expected.begin() + 1, expected.end());
  std::vector<std::string> asc_expected = same_title;
  asc_expected.insert(asc_expected.begin(), "longer");  // "书" sorts before "同名" byte by byte
  EXPECT_EQ(asc, asc_expected);
  std::vector<std::string> desc_expected = same_title;
  desc_expected.push_back("longer");
  EXPECT_EQ(desc, desc_expected);
}

// Three books whose title, word count, created and updated orders all differ, so each sort key
// gives a distinguishable order.
TEST_F(BookCommandsTest, SortByEachKeyAndDirection) {
  make_book({.id = "a", .title = "10", .updated_at = "2024-01-03T00:00:00+00:00", .word_count = 10,
             .created_at = "2024-01-01T00:00:00+00:00"});
  make_book({.id = "b", .title = "9", .updated_at = "2024-01-01T00:00:00+00:00", .word_count = 9,
             .created_at = "2024-01-03T00:00:00+00:00"});
  make_book({.id = "c", .title = "Z", .updated_at = "2024-01-02T00:00:00+00:00", .word_count = -1,
             .created_at = "2024-01-02T00:00:00+00:00"});
  struct Case {
    json args;
    std::vector<std::string> order;
  };
  // Without order, or with order null, the sort is descending. An unknown or empty sortBy falls
  // back to updated_at: with "" that gives a (01-03), c (01-02), b (01-01).
  const std::vector<Case> cases = {
      {{{"sortBy", "title"}, {"order", "asc"}}, {"a", "b", "c"}},  // "10" < "9" < "Z" byte by byte
      {{{"sortBy", "title"}, {"order", "desc"}}, {"c", "b", "a"}},
      {{{"sortBy", "word_count"}, {"order", "asc"}}, {"c", "b", "a"}},  // numeric: -1 < 9 < 10
      {{{"sortBy", "word_count"}}, {"a", "b", "c"}},
      {{{"sortBy", "created_at"}, {"order", "asc"}}, {"a", "c", "b"}},
      {{{"sortBy", "created_at"}, {"order", nullptr}}, {"b", "c", "a"}},
      {{{"sortBy", "updated_at"}, {"order", "asc"}}, {"b", "c", "a"}},
      {{{"sortBy", "TITLE"}, {"order", "asc"}}, {"b", "c", "a"}},  // unknown key: updatedAt
      {{{"sortBy", "title"}, {"order", "ASC"}}, {"c", "b", "a"}},  // only "asc" ascends
      {{{"sortBy", ""}}, {"a", "c", "b"}},
  };
  // The arguments are printed on failure so the failing case can be told apart.
  for (const auto& c : cases) EXPECT_EQ(ids(harness_.ok("sort_books", c.args)), c.order) << c.args.dump();
}

// The updated stamps fall one day apart, so every match list comes back newest first: t, d, a, n.
TEST_F(BookCommandsTest, SearchIsCaseInsensitiveSubstringOverTitleDescriptionAuthor) {
  make_book({.id = "t", .title = "The hidden abc", .updated_at = "2024-01-04T00:00:00+00:00"});
  make_book({.id = "d", .title = "无", .updated_at = "2024-01-03T00:00:00+00:00", .description = "xxABCxx"});
  make_book({.id = "a", .title = "无", .updated_at = "2024-01-02T00:00:00+00:00", .author = "Äbc 作者"});
  make_book({.id = "n", .title = "Nothing", .updated_at = "2024-01-01T00:00:00+00:00", .description = "a b c"});
  struct Case {
    std::string query;
    std::vector<std::string> found;
  };
  // "BC" finds a through its lower-cased author "äbc", while "äBC" finds only a, so case folding
  // also covers the non-ASCII letter. n's "a b c" never matches, because the query is one
  // substring, spaces included. An empty query returns every book.
  const std::vector<Case> cases = {
      {"", {"t", "d", "a", "n"}},
      {"ABC", {"t", "d"}},
      {"aBc", {"t", "d"}},
      {"BC", {"t", "d", "a"}},
      {"äBC", {"a"}},
      {"ÄBC", {"a"}},
      {"作者", {"a"}},
      {"HIDDEN ABC", {"t"}},
      {"missing", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(harness_.ok("search_books", {{"query", c.query}})), c.found) << c.query;
}

// create_book keeps the title and a blank worldviewId exactly as given, untrimmed, unlike
// update_book, which clears a blank link.
TEST_F(BookCommandsTest, CreateBookDefaultsAndFiles) {
  auto book = harness_.ok("create_book", {{"book", {{"title", " 标题 "}, {"worldviewId", "  "}}}});
  ASSERT_TRUE(book.is_object());
  std::string id = book["id"];
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(book["title"], " 标题 ");
  EXPECT_EQ(book["status"], "draft");
  EXPECT_EQ(book["worldviewId"], "  ");
  EXPECT_EQ(book["cover"], nullptr);
  EXPECT_EQ(book["coverData"], nullptr);
  EXPECT_EQ(book["coverFile"], nullptr);
  EXPECT_EQ(book["coverSize"], nullptr);
  EXPECT_EQ(book["tags"], nullptr);
  EXPECT_EQ(book["wordCount"], 0);
  EXPECT_EQ(book["createdAt"], book["updatedAt"]);
  // The catalog is written pretty-printed with a two-space indent and no trailing newline, and
  // starts with no volumes.
  EXPECT_EQ(read_file(books() / id / "catalog.json"), "{\n  \"bookId\": \"" + id + "\",\n  \"volumes\": []\n}");
  EXPECT_TRUE(fs::is_directory(books() / id / "volumes"));
  EXPECT_TRUE(fs::is_directory(books() / id / "covers"));
  auto meta = store::read_book_meta(id);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->status, "draft");
  EXPECT_EQ(meta->worldview_id, "  ");
  // The answer to create_book has exactly the form of a get_books entry.
  EXPECT_EQ(harness_.ok("get_books"), json::array({book}));

  // An explicit empty status is stored as given instead of defaulting to "draft". An empty tags
  // array comes back as the text "[]".
  auto empty_status = harness_.ok("create_book", {{"book", {{"title", "T"}, {"status", ""}, {"tags", json::array()}}}});
  EXPECT_EQ(empty_status["status"], "");
  EXPECT_EQ(empty_status["tags"], "[]");
  EXPECT_EQ(store::read_book_meta(empty_status["id"].get<std::string>())->status, "");
}

TEST_F(BookCommandsTest, UpdateBook) {
  make_book({.id = "b", .title = "旧", .description = "描述"});
  // Sets a worldview link through the store first, so the null given below can be shown to leave
  // it in place.
  store::BookMeta meta = *store::read_book_meta("b");
  meta.worldview_id = "w1";
  ASSERT_TRUE(store::write_book_meta("b", meta));

  // Given fields replace, absent ones stay, cover is ignored, a null link stays.
  EXPECT_EQ(harness_.ok("update_book", {{"id", "b"},
                                         {"data",
                                          {{"title", ""},
                                           {"cover", "/somewhere/else.png"},
                                           {"tags", json::array()},
                                           {"targetWords", -5},
                                           {"worldviewId", nullptr}}}}),
            nullptr);
  // An empty title and a negative target are stored as given, an empty tags array becomes an empty
  // list, and cover stays unset. updated_at moves away from the seed's 2024 stamp.
  auto after = *store::read_book_meta("b");
  EXPECT_EQ(after.title, "");
  EXPECT_EQ(after.description, "描述");
  EXPECT_FALSE(after.cover);
  EXPECT_EQ(after.tags, std::vector<std::string>{});
  EXPECT_EQ(after.target_words, -5);
  EXPECT_EQ(after.worldview_id, "w1");
  EXPECT_NE(after.updated_at, meta.updated_at);

  struct Case {
    std::string given;
    std::optional<std::string> stored;
  };
  // A link is stored verbatim, surrounding spaces included, unless it is white space only. That
  // includes Unicode spaces such as the no-break and em space, which clear the link.
  const Case cases[] = {
      {" w2 ", " w2 "},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"w3", "w3"},
      {"\t\n", std::nullopt},
      {"\u3000", std::nullopt},  // ideographic space is white space too
      {"\u00a0 \u2003", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(harness_.ok("update_book", {{"id", "b"}, {"data", {{"worldviewId", c.given}}}}), nullptr);
    EXPECT_EQ(store::read_book_meta("b")->worldview_id, c.stored) << "[" << c.given << "]";
    // Resetting between cases makes each expected nullopt show that the link was cleared, not
    // merely left from the case before.
    ASSERT_TRUE(harness_.call("update_book", {{"id", "b"}, {"data", {{"worldviewId", "reset"}}}}));
  }

  // An unknown id fails without creating a folder. "../b" is not resolved to the existing "b" but
  // is reported as given.
  EXPECT_EQ(harness_.err("update_book", {{"id", "nobook"}, {"data", json::object()}}), "Book meta not found: nobook");
  EXPECT_FALSE(fs::exists(books() / "nobook"));
  EXPECT_EQ(harness_.err("update_book", {{"id", "../b"}, {"data", json::object()}}), "Book meta not found: ../b");
}

// Deleting is idempotent: removing an already-deleted or unknown id still answers null.
TEST_F(BookCommandsTest, DeleteBook) {
  make_book({.id = "b"});
  make_book({.id = "keep"});
  EXPECT_EQ(harness_.ok("delete_book", {{"id", "b"}}), nullptr);
  EXPECT_FALSE(fs::exists(books() / "b"));
  EXPECT_EQ(harness_.ok("delete_book", {{"id", "b"}}), nullptr);
  EXPECT_EQ(harness_.ok("delete_book", {{"id", "never-there"}}), nullptr);
  // Ids that would name the books folder itself or something outside it remove nothing.
  for (const std::string id : {"", ".", "..", "keep/..", "../books"}) {
    EXPECT_FALSE(harness_.call("delete_book", {{"id", id}})) << id;
  }
  EXPECT_TRUE(fs::exists(books() / "keep" / "book.json"));
  EXPECT_TRUE(fs::exists(home_.data_root() / "tandrel.db"));
  // A link named like a book is removed as a link; its target stays.
  fs::create_directories(home_.home() / "elsewhere");
  write_file(home_.home() / "elsewhere" / "file", "x");
  fs::create_directory_symlink(home_.home() / "elsewhere", books() / "link");
  // Only the link is removed: the file in the folder it points to survives.
  EXPECT_EQ(harness_.ok("delete_book", {{"id", "link"}}), nullptr);
  EXPECT_FALSE(fs::exists(books() / "link"));
  EXPECT_TRUE(fs::exists(home_.home() / "elsewhere" / "file"));
}

// Each byte goes through unsigned char, so bytes above 0x7F become 128–255 instead of negative
// numbers, which is the form upload_cover reads.
json bytes_of(const std::string& s) {
  json a = json::array();
  for (unsigned char c : s) a.push_back(c);
  return a;
}

// An unknown book fails before anything is written, and no folder is created for it.
TEST_F(BookCommandsTest, UploadCover) {
  EXPECT_EQ(harness_.err("upload_cover", {{"bookId", "nobook"}, {"bytes", json::array({1, 2})}}),
            "Book meta not found: nobook");
  EXPECT_FALSE(fs::exists(books() / "nobook"));

  make_book({.id = "b"});
  const std::string gif = std::string("GIF89a") + std::string("\x01\x00\xff", 3);
  // The bytes are stored unchanged at the fixed path covers/cover.png, whatever their format. The
  // answer is that full path.
  auto path = harness_.ok("upload_cover", {{"bookId", "b"}, {"bytes", bytes_of(gif)}});
  const std::string expected_path = (books() / "b" / "covers" / "cover.png").string();
  EXPECT_EQ(path, expected_path);
  EXPECT_EQ(read_file(expected_path), gif);
  auto meta = *store::read_book_meta("b");
  EXPECT_EQ(meta.cover, expected_path);
  EXPECT_NE(meta.updated_at, "2024-01-01T00:00:00+00:00");
  auto list = harness_.ok("get_books");
  EXPECT_EQ(list[0]["cover"], expected_path);
  EXPECT_EQ(list[0]["coverFile"], expected_path);
  // coverSize is the byte count: 6 + 3 = 9 here.
  EXPECT_EQ(list[0]["coverSize"], gif.size());
  EXPECT_EQ(list[0]["coverData"], nullptr) << "the picture's bytes stay on disk";

  // A second upload replaces the file at the same path.
  EXPECT_EQ(harness_.ok("upload_cover", {{"bookId", "b"}, {"bytes", json::array()}}), expected_path);
  EXPECT_EQ(read_file(expected_path), "");
  EXPECT_EQ(harness_.ok("get_books")[0]["coverFile"], expected_path);
  EXPECT_EQ(harness_.ok("get_books")[0]["coverSize"], 0);
  EXPECT_EQ(listing(books() / "b" / "covers"), std::vector<std::string>{"cover.png"});
}

// The list names the cover file without reading it, so a large picture costs no load; what is
// no regular file is no cover.
TEST_F(BookCommandsTest, CoverFileNamesTheFileAloneWithoutReadingIt) {
  // The cover file is written directly, without upload_cover, so the metadata's cover stays null
  // while coverFile and coverSize still reflect the file.
  make_book({.id = "b"});
  const std::string cover = (books() / "b" / "covers" / "cover.png").string();
  // The file alone counts, not the metadata's cover.
  write_file(cover, "\xFF\xD8\xFF\xE0");
  auto list = harness_.ok("get_books");
  EXPECT_EQ(list[0]["cover"], nullptr);
  EXPECT_EQ(list[0]["coverFile"], cover);
  EXPECT_EQ(list[0]["coverSize"], 4);
  // A file that cannot be read is still only named: the page finds out when it shows it.
  ::chmod(cover.c_str(), 0);
  EXPECT_EQ(harness_.ok("get_books")[0]["coverFile"], cover);
  // A folder at that path is no cover, and the list still answers.
  fs::remove(cover);
  // A folder in the cover's place gives null for both coverFile and coverSize instead of an error.
  fs::create_directories(cover);
  EXPECT_EQ(harness_.ok("get_books")[0]["coverFile"], nullptr);
  EXPECT_EQ(harness_.ok("get_books")[0]["coverSize"], nullptr);
}

TEST_F(BookCommandsTest, OpenBookFolderUsesTheOpener) {
  const fs::path record = home_.home() / "opened.txt";
  const fs::path script = home_.home() / "opener.sh";
  write_file(script, "#!/bin/sh\nprintf '%s|' \"$@\" > \"" + record.string() + ".tmp\"\nmv \"" + record.string() +
                         ".tmp\" \"" + record.string() + "\"\n");
  fs::permissions(script, fs::perms::owner_all);
  ::setenv("TANDREL_OPENER", script.c_str(), 1);

  const fs::path missing = books() / "nobook";
  // A missing book folder is reported before any opener is started.
  EXPECT_EQ(harness_.err("open_book_folder", {{"bookId", "nobook"}}), "文件夹不存在: " + missing.string());
  make_book({.id = "b"});
  EXPECT_EQ(harness_.ok("open_book_folder", {{"bookId", "b"}}), nullptr);
  // The command can answer before the opener has run, so the test polls for the record for up to
  // 500 × 10 ms = 5 s.
  for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_file(record), (books() / "b").string() + "|");

  ::setenv("TANDREL_OPENER", (home_.home() / "no-such-opener").c_str(), 1);
  // An opener that does not exist surfaces as the ENOENT text. The variable is unset afterwards so
  // later tests do not inherit it.
  EXPECT_EQ(harness_.err("open_book_folder", {{"bookId", "b"}}), "无法打开文件夹: " + core::errno_text(ENOENT));
  ::unsetenv("TANDREL_OPENER");
}

// with_file false puts a chapter in the catalog without writing its file.
struct ChapterSpec {
  std::string volume;
  std::string id;
  std::string updated_at;
  int64_t words = 0;
  bool with_file = true;
};

class RecentEntryTest : public BookCommandsTest {
 protected:
  // Consecutive specs with the same volume share one volume entry, while a volume id that comes
  // back after a different one starts a new entry. Chapter files are written first and the catalog
  // last, replacing any catalog the book already had.
  void make_catalog(const std::string& book, const std::vector<ChapterSpec>& chapters) {
    store::Catalog catalog{book, {}};
    for (const auto& c : chapters) {
      if (catalog.volumes.empty() || catalog.volumes.back().id != c.volume)
        catalog.volumes.push_back(store::CatalogVolume{c.volume, "卷", 0, "t", {}});
      catalog.volumes.back().chapters.push_back(
          store::CatalogChapter{c.id, "章" + c.id, c.volume, 0, "draft", {}, {}, c.words, "t", c.updated_at});
      if (c.with_file) {
        ASSERT_TRUE(store::write_chapter_file(book, c.volume, c.id, "正文"));
      }
    }
    ASSERT_TRUE(store::write_catalog(book, catalog));
  }
};

// Neither a book with no catalog nor a catalog with no chapters yields an entry.
TEST_F(RecentEntryTest, NullWithoutChapters) {
  make_book({.id = "b"});
  EXPECT_EQ(harness_.ok("get_recent_writing_entry"), nullptr);
  make_catalog("b", {});
  EXPECT_EQ(harness_.ok("get_recent_writing_entry"), nullptr);
}

// The older book holds the newer chapters, so the pick follows chapter updatedAt, not book
// updatedAt. o1 and o2 tie, and the first one listed, o1, wins.
TEST_F(RecentEntryTest, BestChapterByUpdatedAt) {
  make_book({.id = "old", .title = "旧书", .updated_at = "2024-01-01T00:00:00+00:00"});
  make_book({.id = "new", .title = "新书", .updated_at = "2024-02-01T00:00:00+00:00"});
  make_catalog("new", {{"v1", "n1", "2024-03-01T00:00:00+00:00", 3}, {"v2", "n2", "2024-03-02T00:00:00+00:00", 4}});
  make_catalog("old", {{"v", "o1", "2024-03-05T00:00:00+00:00", 7}, {"v", "o2", "2024-03-05T00:00:00+00:00", 8}});
  auto answer = harness_.call("get_recent_writing_entry");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, R"({"bookId":"old","bookTitle":"旧书","chapterId":"o1","chapterTitle":"章o1",)"
                     R"("updatedAt":"2024-03-05T00:00:00+00:00","wordCount":7})");
  // On equal stamps the earlier candidate (in book order) stays.
  make_catalog("new", {{"v1", "n1", "2024-03-05T00:00:00+00:00", 3}});
  EXPECT_EQ(harness_.ok("get_recent_writing_entry")["chapterId"], "n1");
}

TEST_F(RecentEntryTest, MissingChapterFileFails) {
  make_book({.id = "b"});
  // "gone" is older than c1, yet its missing file still fails the whole command.
  make_catalog("b", {{"v", "c1", "2024-03-01T00:00:00+00:00"}, {"v", "gone", "2024-01-01T00:00:00+00:00", 0, false}});
  EXPECT_EQ(harness_.err("get_recent_writing_entry"),
            "章节文件不存在: " + store::chapter_file_path("b", "v", "gone").string());
  // A catalog that does not parse also fails the command, and the message starts with the parse
  // prefix.
  write_file(books() / "b" / "catalog.json", "[");
  EXPECT_EQ(harness_.err("get_recent_writing_entry").rfind("Failed to parse catalog: ", 0), 0u);
}

}  // namespace
