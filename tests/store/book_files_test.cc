// The folder store: paths, book.json, catalog.json, chapter files and book totals.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <set>
#include <string>
#include <thread>

#include "core/files.h"
#include "core/word_count.h"
#include "store/book_files.h"
#include "store/catalog_text.h"
#include "store/paths.h"
#include "store/word_count_cache.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using testing_support::HomeTest;
using testing_support::read_file;
using testing_support::write_file;

store::BookMeta sample_meta(const std::string& id) {
  store::BookMeta m;
  m.id = id;
  m.title = "书";
  m.created_at = "2024-01-01T00:00:00+00:00";
  m.updated_at = "2024-01-01T00:00:00+00:00";
  m.status = "draft";
  return m;
}

// Every path below the folder, relative to it.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.insert(fs::relative(e.path(), root).string());
  return out;
}

class StoreTest : public HomeTest {
 protected:
  fs::path books() const { return home_.data_root() / "books"; }
};

TEST_F(StoreTest, PathsFollowHome) {
  EXPECT_EQ(store::data_root(), home_.home() / "Documents" / "Tandrel");
  EXPECT_EQ(store::chapter_file_path("b", "v", "c"), books() / "b" / "volumes" / "v" / "c.md");
  EXPECT_EQ(store::cover_path("b"), books() / "b" / "covers" / "cover.png");
  EXPECT_EQ(store::database_path(), home_.data_root() / "tandrel.db");
  // The text form is the path join, separators included, whatever the home looks like.
  for (const char* home : {"/tmp/x", "/tmp/x/", "/", "//tmp//x//", "relative/home"}) {
    ::setenv("HOME", home, 1);  // the fixture restores HOME afterwards
    std::string joined = (fs::path(home) / "Documents" / "Tandrel").string();
    EXPECT_EQ(store::data_root_text(), joined) << home;
    EXPECT_EQ(store::data_root().string(), joined) << home;
  }
}

TEST_F(StoreTest, EmptyHomeFallsBackToUserDatabase) {
  struct passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  ::setenv("HOME", "", 1);  // the fixture restores HOME afterwards
  EXPECT_EQ(store::data_root(), fs::path(pw->pw_dir) / "Documents" / "Tandrel");
  ::unsetenv("HOME");
  EXPECT_EQ(store::data_root(), fs::path(pw->pw_dir) / "Documents" / "Tandrel");
}

TEST_F(StoreTest, ChapterFileReadErrors) {
  fs::path path = store::chapter_file_path("b", "v", "c");
  auto missing = store::read_chapter_file("b", "v", "c");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "章节文件不存在: " + path.string());

  write_file(path, std::string("ok\xff\xfe", 4));
  auto bad = store::read_chapter_file("b", "v", "c");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "读取章节文件失败 " + path.string() + ": stream did not contain valid UTF-8");

  fs::remove(path);
  fs::create_directories(path);
  auto folder = store::read_chapter_file("b", "v", "c");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "读取章节文件失败 " + path.string() + ": " + core::errno_text(EISDIR));
}

TEST_F(StoreTest, PipesAndDevicesReadAsFailedReadsWithoutBlocking) {
  // A named pipe would wait forever for a writer; /dev/zero would never end.
  const std::function<void(const fs::path&)> replacements[] = {
      [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
      [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
  };
  for (const auto& replace : replacements) {
    fs::remove_all(books());
    fs::create_directories(store::chapter_file_path("b", "v", "c").parent_path());
    for (const fs::path& p : {store::chapter_file_path("b", "v", "c"), store::book_meta_path("b"),
                              store::catalog_path("b")})
      replace(p);
    const std::string path = store::chapter_file_path("b", "v", "c").string();
    auto chapter = store::read_chapter_file("b", "v", "c");
    ASSERT_FALSE(chapter);
    EXPECT_EQ(chapter.error(), "读取章节文件失败 " + path + ": Not a regular file");
    auto meta = store::read_book_meta("b");
    ASSERT_FALSE(meta);
    EXPECT_EQ(meta.error(), "Not a regular file");
    auto catalog = store::read_catalog("b");
    ASSERT_FALSE(catalog);
    // The catalog's error names its file and its book (here only its id: book.json does not read).
    EXPECT_EQ(catalog.error(), "Not a regular file（书籍《b》的目录文件 " + store::catalog_path("b").string() + "）");
  }
}

TEST_F(StoreTest, IdsFromHandEditedFilesNeverNamePathsOutsideTheBooks) {
  // Ids read from a catalog reach the store unchecked by any command; an absolute one must not
  // replace the folders before it in the paths and messages made from it.
  struct Case {
    std::string book, volume, chapter, named;
  };
  const Case cases[] = {
      {"b", "/etc", "hosts", "b/volumes//etc/hosts.md"},
      {"b", "v", "/etc/passwd", "b/volumes/v//etc/passwd.md"},
      {"/etc", "v", "c", "/etc/volumes/v/c.md"},
  };
  for (const auto& c : cases) {
    const std::string expected = books().string() + "/" + c.named;
    EXPECT_EQ(store::chapter_file_path(c.book, c.volume, c.chapter).string(), expected);
    auto read = store::read_chapter_file(c.book, c.volume, c.chapter);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "章节文件不存在: " + expected);
  }
  EXPECT_EQ(store::book_dir("/etc").string(), books().string() + "//etc");
}

TEST_F(StoreTest, ChapterWriteCreatesFoldersAndKeepsBytes) {
  const std::string content = "第一行\n\n  末尾无换行";
  ASSERT_TRUE(store::write_chapter_file("b", "v", "c", content));
  EXPECT_TRUE(fs::is_directory(books() / "b" / "covers"));
  EXPECT_EQ(read_file(store::chapter_file_path("b", "v", "c")), content);
  auto back = store::read_chapter_file("b", "v", "c");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, content);
  ASSERT_TRUE(store::write_chapter_file("b", "v", "c", ""));
  EXPECT_EQ(*store::read_chapter_file("b", "v", "c"), "");
  // Whole-file rewrites go through a temporary file that never stays behind.
  EXPECT_EQ(tree(books() / "b"), (std::set<std::string>{"covers", "volumes", "volumes/v", "volumes/v/c.md"}));
}

TEST_F(StoreTest, BookMetaAndCatalogRoundTrip) {
  auto meta = sample_meta("b");
  meta.tags = std::vector<std::string>{"甲", "乙"};
  meta.target_words = -3;
  ASSERT_TRUE(store::write_book_meta("b", meta));
  auto back = store::read_book_meta("b");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(core::to_pretty(store::to_ojson(*back)), read_file(store::book_meta_path("b")));
  EXPECT_EQ(back->tags, meta.tags);

  auto empty = store::read_catalog("b");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->book_id, "b");
  EXPECT_TRUE(empty->volumes.empty());

  // The file's bookId is the catalog's own; the argument only picks the folder.
  store::Catalog catalog{"other", {store::CatalogVolume{"v", "卷", -1, "t", {}}}};
  ASSERT_TRUE(store::write_catalog("b", catalog));
  auto read = store::read_catalog("b");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->book_id, "other");
  EXPECT_EQ(read->volumes.at(0).sort_order, -1);
  EXPECT_EQ(tree(books() / "b"), (std::set<std::string>{"book.json", "catalog.json", "covers", "volumes"}));
}

TEST_F(StoreTest, ReadErrorsOfBookFiles) {
  auto missing = store::read_book_meta("nobook");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Book meta not found: nobook");

  write_file(store::book_meta_path("b"), R"({"id":"b"})");
  auto broken = store::read_book_meta("b");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().rfind("Failed to parse book meta: missing field `title` at line 1 column ", 0), 0u)
      << broken.error();

  write_file(store::catalog_path("b"), "{\"bookId\":\"b\",\"volumes\":[]} trailing");
  auto catalog = store::read_catalog("b");
  ASSERT_FALSE(catalog);
  EXPECT_EQ(catalog.error().rfind("Failed to parse catalog: trailing characters at line 1 column ", 0), 0u)
      << catalog.error();

  // A folder at the file's place or bytes that are not UTF-8: the system's text, no prefix.
  fs::create_directories(store::book_meta_path("c"));
  auto folder = store::read_book_meta("c");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), core::errno_text(EISDIR));
  write_file(store::catalog_path("c"), "\xff");
  auto bytes = store::read_catalog("c");
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(),
            "stream did not contain valid UTF-8（书籍《c》的目录文件 " + store::catalog_path("c").string() + "）");
}

TEST_F(StoreTest, IdsThatAreNotOnePathComponentAreRefused) {
  fs::create_directories(books());
  // A real book folder beside the data root, that a ".." id would reach.
  ASSERT_TRUE(store::write_book_meta("victim", sample_meta("victim")));
  // book.json files that an unchecked "", "." or absolute id would find.
  const std::string outside = (home_.home() / "outside").string();
  write_file(books() / "book.json", core::to_pretty(store::to_ojson(sample_meta("."))));
  write_file(fs::path(outside) / "book.json", core::to_pretty(store::to_ojson(sample_meta(outside))));
  const auto before = tree(home_.home());
  for (const std::string& id : std::vector<std::string>{"", ".", "..", "a/b", "../victim", outside, std::string("a\0b", 3), "a\\b"}) {
    SCOPED_TRACE(id);
    auto meta = store::read_book_meta(id);
    ASSERT_FALSE(meta);
    EXPECT_EQ(meta.error(), "Book meta not found: " + id);
    EXPECT_EQ(store::write_book_meta(id, sample_meta(id)).error(), "Book meta not found: " + id);
    EXPECT_EQ(store::write_catalog(id, store::Catalog{id, {}}).error(), "Book meta not found: " + id);
    EXPECT_EQ(store::ensure_book_dirs(id).error(), "Book meta not found: " + id);
    EXPECT_EQ(store::write_chapter_file("victim", id, "c", "x").error(), "Volume not found: " + id);
    EXPECT_EQ(store::write_chapter_file("victim", "v", id, "x").error(), "章节不存在: " + id);
    EXPECT_FALSE(store::ensure_volume_dir(id, "v"));
    EXPECT_FALSE(store::ensure_volume_dir("victim", id));
    auto chapter = store::read_chapter_file("victim", id, "c");
    ASSERT_FALSE(chapter);
    EXPECT_EQ(chapter.error().rfind("章节文件不存在: ", 0), 0u);
    EXPECT_FALSE(store::read_chapter_file(id, "v", "c"));
    EXPECT_FALSE(store::read_chapter_file("victim", "v", id));
    EXPECT_FALSE(store::refresh_book_stats(id, {}));
    auto catalog = store::read_catalog(id);
    ASSERT_TRUE(catalog);
    EXPECT_TRUE(catalog->volumes.empty());
  }
  EXPECT_EQ(tree(home_.home()), before);
}

TEST_F(StoreTest, RefreshBookStatsCountsFilesOfTheListingVolume) {
  ASSERT_TRUE(store::write_book_meta("b", sample_meta("b")));
  ASSERT_TRUE(store::write_chapter_file("b", "v1", "c1", "# 标题\n正文"));
  ASSERT_TRUE(store::write_chapter_file("b", "v2", "c2", "abc"));
  store::CatalogChapter c1{"c1", "一", "v1", 0, "draft", {}, {}, 0, "t", "t"};
  // The chapter's own volumeId plays no part: the listing volume names the folder.
  store::CatalogChapter c2{"c2", "二", "elsewhere", 0, "draft", {}, {}, 0, "t", "t"};
  std::vector<store::CatalogVolume> volumes{{"v1", "卷一", 0, "t", {c1}}, {"v2", "卷二", 1, "t", {c2}}, {"v3", "空", 2, "t", {}}};
  ASSERT_TRUE(store::refresh_book_stats("b", volumes));
  auto meta = store::read_book_meta("b");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->word_count, 7);
  EXPECT_EQ(meta->chapter_count, 2);
  EXPECT_NE(meta->updated_at, "2024-01-01T00:00:00+00:00");
  EXPECT_EQ(meta->created_at, "2024-01-01T00:00:00+00:00");

  ASSERT_TRUE(store::refresh_book_stats("b", {}));
  EXPECT_EQ(store::read_book_meta("b")->word_count, 0);
  EXPECT_EQ(store::read_book_meta("b")->chapter_count, 0);

  ASSERT_TRUE(store::refresh_book_stats("b", volumes));
  const std::string before = read_file(store::book_meta_path("b"));
  store::CatalogChapter gone{"gone", "缺", "v1", 1, "draft", {}, {}, 0, "t", "t"};
  volumes[0].chapters.push_back(gone);
  auto failed = store::refresh_book_stats("b", volumes);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "章节文件不存在: " + store::chapter_file_path("b", "v1", "gone").string());
  EXPECT_EQ(read_file(store::book_meta_path("b")), before);

  EXPECT_EQ(store::refresh_book_stats("nobook", {}).error(), "Book meta not found: nobook");
}

// The counts kept in the book folder for the next process are those of the files they name: a
// count kept wrong would put every total of the next start off.
TEST_F(StoreTest, KeptWordCountsAreThoseOfTheirFiles) {
  const std::string book = "kept-counts";
  ASSERT_TRUE(store::write_book_meta(book, sample_meta(book)));
  store::CatalogVolume volume{"v", "卷", 0, "t", {}};
  std::map<uint64_t, int64_t> words_by_inode;
  int64_t expected = 0;
  for (int i = 0; i < 20; ++i) {
    std::string id = "c" + std::to_string(i);
    std::string text = "第" + std::to_string(i) + "章\n" + std::string(static_cast<size_t>(i), 'x') + " 正文";
    ASSERT_TRUE(store::write_chapter_file(book, "v", id, text));
    expected += core::count_words(text);
    volume.chapters.push_back(store::CatalogChapter{id, id, "v", i, "draft", {}, {}, 0, "t", "t"});
  }
  // Files only count as settled a little while after their last change.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  auto words = store::count_book_words(book, {volume});
  ASSERT_TRUE(words) << words.error();
  EXPECT_EQ(*words, expected);
  for (const auto& c : volume.chapters) {
    struct stat st{};
    fs::path file = store::chapter_file_path(book, "v", c.id);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    words_by_inode[static_cast<uint64_t>(st.st_ino)] = core::count_words(read_file(file));
  }

  // One line per file after the header: device, inode, size, two times and the count.
  std::istringstream kept(read_file(store::book_dir(book) / ".word-counts"));
  std::string header;
  ASSERT_TRUE(std::getline(kept, header));
  size_t lines = 0;
  for (std::string line; std::getline(kept, line); ++lines) {
    std::istringstream fields(line);
    uint64_t device = 0, inode = 0;
    int64_t size = 0, modified = 0, changed = 0, count = -1;
    ASSERT_TRUE(fields >> device >> inode >> size >> modified >> changed >> count) << line;
    ASSERT_TRUE(words_by_inode.contains(inode)) << line;
    EXPECT_EQ(count, words_by_inode[inode]) << line;
  }
  EXPECT_EQ(lines, volume.chapters.size());
}

// Totals come from remembered counts of files that did not change; every kind of change to a
// chapter file is seen, even an in-place rewrite of the same size that restores the old
// modification time.
TEST_F(StoreTest, BookTotalsStayThoseOfAFullRecount) {
  ASSERT_TRUE(store::write_book_meta("b", sample_meta("b")));
  ASSERT_TRUE(store::write_chapter_file("b", "v", "c1", "一二三"));
  ASSERT_TRUE(store::write_chapter_file("b", "v", "c2", "四五"));
  store::CatalogChapter c1{"c1", "一", "v", 0, "draft", {}, {}, 0, "t", "t"};
  store::CatalogChapter c2{"c2", "二", "v", 1, "draft", {}, {}, 0, "t", "t"};
  const std::vector<store::CatalogVolume> volumes{{"v", "卷", 0, "t", {c1, c2}}};
  auto total = [&] {
    auto st = store::refresh_book_stats("b", volumes);
    EXPECT_TRUE(st) << st.error();
    return store::read_book_meta("b")->word_count;
  };
  // Files only count as settled a little while after their last change.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(total(), 5);

  const fs::path c1_path = store::chapter_file_path("b", "v", "c1");
  const auto old_time = fs::last_write_time(c1_path);
  {
    std::fstream in_place(c1_path, std::ios::in | std::ios::out | std::ios::binary);
    in_place << "## 二三";  // the same nine bytes, two words
  }
  fs::last_write_time(c1_path, old_time);
  EXPECT_EQ(total(), 4);

  ASSERT_TRUE(store::write_chapter_file("b", "v", "c2", "四五六七"));
  EXPECT_EQ(total(), 6);
  fs::remove(store::chapter_file_path("b", "v", "c2"));
  EXPECT_FALSE(store::refresh_book_stats("b", volumes));
}

// A catalog edited by hand in place, even to the same size, reads as edited.
TEST_F(StoreTest, CatalogReadsSeeEveryRewrite) {
  store::Catalog catalog{"b", {{"v", "卷甲", 0, "t", {}}}};
  ASSERT_TRUE(store::write_catalog("b", catalog));
  ASSERT_EQ(store::read_catalog("b")->volumes[0].title, "卷甲");
  std::string text = read_file(store::catalog_path("b"));
  text.replace(text.find("卷甲"), std::string("卷乙").size(), "卷乙");
  {
    std::fstream in_place(store::catalog_path("b"), std::ios::in | std::ios::out | std::ios::binary);
    in_place << text;
  }
  EXPECT_EQ(store::read_catalog("b")->volumes[0].title, "卷乙");
}

// What a read gives is what the file says: a title that was not UTF-8 throughout reads back
// with the replacement characters the file holds, at once and after a restart alike; a catalog
// handed over whole reads back equal.
TEST_F(StoreTest, CatalogReadsGiveWhatTheFileHolds) {
  store::Catalog bad{"b", {{"v", "卷\xff", 0, "t", {}}}};
  ASSERT_TRUE(store::write_catalog("b", bad));
  auto from_file = store::parse_catalog(read_file(store::catalog_path("b")));
  ASSERT_TRUE(from_file);
  EXPECT_EQ(from_file->volumes[0].title, "卷\uFFFD");
  EXPECT_EQ(store::read_catalog("b")->volumes[0].title, "卷\uFFFD");

  store::Catalog good{"b", {{"v", "卷", 0, "t", {store::CatalogChapter{"c", "章", "v", 0, "draft", {}, {}, 2, "t", "t"}}}}};
  auto kept = store::write_catalog_kept("b", store::Catalog(good));
  ASSERT_TRUE(kept);
  EXPECT_EQ(store::catalog_text(**kept), store::catalog_text(good));
  EXPECT_EQ(store::catalog_text(*store::read_catalog("b")), read_file(store::catalog_path("b")));
  EXPECT_EQ(read_file(store::catalog_path("b")), store::catalog_text(good));
}

// Kept parsed catalogs are bounded by their texts' bytes, not only by the number of books:
// many books with huge titles never pile up, and a catalog too large to keep still reads right.
TEST_F(StoreTest, RememberedCatalogsKeepToTheirByteBudget) {
  const std::string title(4u << 20, 'x');
  for (int b = 0; b < 20; ++b) {
    std::string id = "b" + std::to_string(b);
    ASSERT_TRUE(store::write_catalog(id, store::Catalog{id, {{"v", title + id, 0, "t", {}}}}));
    ASSERT_EQ(store::read_catalog(id)->volumes[0].title, title + id);
    EXPECT_LE(store::remembered_catalog_bytes(), store::kRememberedCatalogBytes) << id;
  }
  const std::string huge(store::kRememberedCatalogBytes / 4, 'y');
  size_t before = store::remembered_catalog_bytes();
  ASSERT_TRUE(store::write_catalog("b0", store::Catalog{"b0", {{"v", huge, 0, "t", {}}}}));
  EXPECT_EQ(store::read_catalog("b0")->volumes[0].title, huge);
  EXPECT_LE(store::remembered_catalog_bytes(), before);  // and b0's old text is gone
  ASSERT_TRUE(store::write_catalog("b0", store::Catalog{"b0", {{"v", "卷", 0, "t", {}}}}));
  EXPECT_EQ(store::read_catalog("b0")->volumes[0].title, "卷");
}

// A large book is looked up side by side; the error still names the first missing file in
// catalog order, and nothing is written.
TEST_F(StoreTest, LargeBookTotalsAndTheFirstMissingFileInOrder) {
  ASSERT_TRUE(store::write_book_meta("b", sample_meta("b")));
  std::vector<store::CatalogVolume> volumes{{"v1", "卷一", 0, "t", {}}, {"v2", "卷二", 1, "t", {}}};
  for (int i = 0; i < 1200; ++i) {
    std::string id = "c" + std::to_string(i);
    auto& volume = volumes[i < 600 ? 0 : 1];
    ASSERT_TRUE(store::write_chapter_file("b", volume.id, id, i % 2 ? "一二" : "三"));
    volume.chapters.push_back(store::CatalogChapter{id, id, volume.id, i, "draft", {}, {}, 0, "t", "t"});
  }
  ASSERT_TRUE(store::refresh_book_stats("b", volumes));
  EXPECT_EQ(store::read_book_meta("b")->word_count, 1800);
  EXPECT_EQ(store::read_book_meta("b")->chapter_count, 1200);

  const std::string before = read_file(store::book_meta_path("b"));
  fs::remove(store::chapter_file_path("b", "v2", "c1100"));
  fs::remove(store::chapter_file_path("b", "v2", "c700"));
  auto failed = store::refresh_book_stats("b", volumes);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "章节文件不存在: " + store::chapter_file_path("b", "v2", "c700").string());
  EXPECT_EQ(read_file(store::book_meta_path("b")), before);
}

// A volume folder that cannot be made (a dangling link, a link loop or a file in its place)
// fails a chapter write with the folder's path, and nothing is written through the link.
TEST_F(StoreTest, AVolumeFolderThatCannotBeMadeIsNamed) {
  ASSERT_TRUE(store::ensure_book_dirs("b"));
  const fs::path volumes = store::book_dir("b") / "volumes";
  const fs::path gone = home_.home() / "gone";
  fs::create_symlink(gone, volumes / "dangling");
  fs::create_symlink(volumes / "loop", volumes / "loop");
  write_file(volumes / "file", "x");
  for (const std::string volume : {"dangling", "loop", "file"}) {
    SCOPED_TRACE(volume);
    auto written = store::write_chapter_file("b", volume, "c1", "正文");
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().starts_with("创建卷目录失败 " + (volumes / volume).string() + ": ")) << written.error();
  }
  EXPECT_FALSE(fs::exists(gone));
}

// catalog.json is written straight from the record, byte for byte as the pretty JSON of the
// record's tree.
TEST(CatalogText, SameBytesAsThePrettyTree) {
  store::CatalogChapter full{"c1", "第一章 \"引\"\n\t\\", "v1", -3, "draft", "备注\u0001", 3000, 12, "t1", "t2"};
  store::CatalogChapter bare{"c2", "", std::nullopt, 0, "", std::nullopt, std::nullopt, 0, "", ""};
  const store::Catalog catalogs[] = {
      {"b", {}},
      {"", {{"v", "", 0, "", {}}}},
      {"书", {{"v1", "卷一", 1, "t0", {full, bare}}, {"default", "未分卷", INT64_MAX, "t", {}}, {"v3", "三", INT64_MIN, "t", {bare}}}},
  };
  for (const auto& catalog : catalogs) EXPECT_EQ(store::catalog_text(catalog), core::to_pretty(store::to_ojson(catalog)));
}

}  // namespace
