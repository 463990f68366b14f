/*
 * Tests the per-book folder watcher and the catalog rescan behind it. Starting a watch needs the
 * book's volumes folder. Chapter files created, removed or moved there are adopted into or dropped
 * from catalog.json with their entry fields kept. Catalog rewrites and outline edits surface as
 * "book-dir-changed" and "outline-workshop-changed" events on the headless shell, with the book id
 * as payload. Later tests call on_book_fs_event and sync_catalog_with_files directly, and drive
 * InotifyHub watchers to check that many books share one inotify instance and that one handler
 * cannot stall another. The watcher reacts on its own thread, so assertions poll through
 * eventually instead of checking once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "core/json_write.h"
#include "library/book_watchers.h"
#include "library/catalog_sync.h"
#include "shell/headless/headless_shell.h"
#include "tests/library/library_fixture.h"

namespace testing_support {
namespace {

using core::json;

// Waits for something the watcher thread does; the limit only guards against a hang.
bool eventually(const std::function<bool()>& done) {
  // Polls every 20 ms for up to 20 s, then checks one last time so that a condition met right at
  // the limit still counts.
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < limit) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

class BookWatcherTest : public BookTest {
 protected:
  // Stops the fixture's book after every test so no watcher thread outlives the temporary home.
  // Stopping a book that is not watched also answers null.
  void TearDown() override { h_.ok("stop_watching_book", {{"bookId", book_}}); }

  // Only events whose payload is this book's quoted id are counted, so events for other books do
  // not skew the totals.
  size_t count_events(const std::string& name) {
    size_t n = 0;
    for (const auto& [event, payload] : h_.shell().events()) {
      if (event == name && payload == core::quote(book_)) ++n;
    }
    return n;
  }
  // Reads catalog.json from disk on every call, so polling sees the watcher's rewrites as they
  // land.
  bool catalog_has(const std::string& id, const std::string& book = "") {
    const json cat = json::parse(read_file(book_dir(book) / "catalog.json"));
    for (const auto& v : cat["volumes"]) {
      for (const auto& c : v["chapters"]) {
        if (c["id"] == id) return true;
      }
    }
    return false;
  }
};

TEST_F(BookWatcherTest, StartNeedsTheVolumesFolder) {
  fs::path missing = home_.data_root() / "books" / "ghost" / "volumes";
  // The path in the message is built from the id as given, "../x" included, without resolving it.
  EXPECT_EQ(h_.err("start_watching_book", {{"bookId", "ghost"}}), "volumes directory not found: " + missing.string());
  EXPECT_EQ(h_.err("start_watching_book", {{"bookId", "../x"}}),
            "volumes directory not found: " + (home_.data_root() / "books" / "../x" / "volumes").string());
  EXPECT_EQ(h_.call("stop_watching_book", {{"bookId", "ghost"}}).value(), "null");
  // A book folder with nothing but volumes can be watched.
  fs::create_directories(home_.data_root() / "books" / "bare" / "volumes");
  EXPECT_EQ(h_.call("start_watching_book", {{"bookId", "bare"}}).value(), "null");
  // Starting the same book twice is accepted and answers null again.
  EXPECT_EQ(h_.call("start_watching_book", {{"bookId", "bare"}}).value(), "null");
  h_.ok("stop_watching_book", {{"bookId", "bare"}});
}

TEST_F(BookWatcherTest, AdoptsNewChapterFilesAndDropsVanishedOnes) {
  std::string v = add_volume("第一卷");
  std::string existing = add_chapter(v, "旧章", "一二三");
  h_.ok("start_watching_book", {{"bookId", book_}});

  // Files never adopted, written before the one that is, so its rescan has seen them too.
  write_file(book_dir() / "volumes" / v / "._meta.md", "x");
  write_file(book_dir() / "volumes" / v / "upper.MD", "x");
  write_file(book_dir() / "volumes" / v / "notes.txt", "x");
  write_file(book_dir() / "volumes" / "loose.md", "x");
  write_file(book_dir() / "volumes" / v / "new-one.md", "  ## 第二章 风起 \n正文四字");
  ASSERT_TRUE(eventually([&] { return catalog_has("new-one"); }));

  json chapters = h_.ok("get_chapters", {{"bookId", book_}})["chapters"];
  ASSERT_EQ(chapters.size(), 2u);
  const json& adopted = chapters[1];
  // The title is the first line with the heading marks and the surrounding spaces removed.
  EXPECT_EQ(adopted["title"], "第二章 风起");
  EXPECT_EQ(adopted["volumeId"], v);
  EXPECT_EQ(adopted["status"], "draft");
  // 9 = 3 + 2 + 4: the characters of the heading's two words plus the body. The '#' marks and the
  // spaces are not counted.
  EXPECT_EQ(adopted["wordCount"], 9);
  for (std::string ignored : {"._meta", "upper", "notes", "loose"}) EXPECT_FALSE(catalog_has(ignored)) << ignored;
  ASSERT_TRUE(eventually([&] { return count_events("book-dir-changed") > 0; }));
  EXPECT_EQ(meta()["chapterCount"], 2);
  // The book's totals follow the catalog: 3 characters in the old chapter + 9 in the new one = 12.
  EXPECT_EQ(meta()["wordCount"], 12);

  fs::remove(chapter_file(v, existing));
  // Deleting a chapter file drops its entry, and the chapter count follows.
  ASSERT_TRUE(eventually([&] { return !catalog_has(existing); }));
  EXPECT_TRUE(eventually([&] { return meta()["chapterCount"] == 1; }));
}

TEST_F(BookWatcherTest, NewFoldersBecomeVolumes) {
  h_.ok("start_watching_book", {{"bookId", book_}});
  // A new folder under volumes becomes a volume whose id and title are both the folder name.
  fs::create_directories(book_dir() / "volumes" / "外传");
  write_file(book_dir() / "volumes" / "外传" / "side.md", "\n第一行是空的");
  write_file(book_dir() / "volumes" / "default" / "loose.md", "# 散章");
  ASSERT_TRUE(eventually([&] { return catalog_has("side") && catalog_has("loose"); }));
  json vols = catalog()["volumes"];
  ASSERT_EQ(vols.size(), 2u);
  for (const auto& vol : vols) {
    const json& c = vol["chapters"][0];
    // Chapters in the "default" folder get a null volumeId. A file whose first line is empty is
    // titled by its file name without ".md".
    if (vol["id"] == "default") {
      EXPECT_EQ(vol["title"], "未分卷");
      EXPECT_TRUE(c["volumeId"].is_null());
      EXPECT_EQ(c["title"], "散章");
    } else {
      EXPECT_EQ(vol["id"], "外传");
      EXPECT_EQ(vol["title"], "外传");
      EXPECT_EQ(c["volumeId"], "外传");
      EXPECT_EQ(c["title"], "side");
    }
  }
}

TEST_F(BookWatcherTest, CatalogRewritesAndOutlineChangesBecomeEvents) {
  // The outline folder is created before watching starts.
  fs::create_directories(book_dir() / "outline" / "basic");
  h_.ok("start_watching_book", {{"bookId", book_}});
  // Each command rewrite replaces catalog.json by a rename; the folder watch keeps seeing them.
  for (size_t i = 1; i <= 2; ++i) {
    size_t before = count_events("book-dir-changed");
    add_volume("卷" + std::to_string(i));
    ASSERT_TRUE(eventually([&] { return count_events("book-dir-changed") > before; })) << i;
  }
  write_file(book_dir() / "outline" / "basic" / "world.md", "---\ntitle: x\n---\n");
  ASSERT_TRUE(eventually([&] { return count_events("outline-workshop-changed") == 1; }));
  // Both a ".md" under an outline subfolder and a ".json" directly in outline give one outline
  // event each.
  write_file(book_dir() / "outline" / "plot_events.json", "[]");
  ASSERT_TRUE(eventually([&] { return count_events("outline-workshop-changed") == 2; }));
  // Links are never written and closed: their creation alone must be reported.
  write_file(home_.home() / "elsewhere.md", "---\ntitle: y\n---\n");
  fs::create_hard_link(home_.home() / "elsewhere.md", book_dir() / "outline" / "basic" / "linked.md");
  ASSERT_TRUE(eventually([&] { return count_events("outline-workshop-changed") == 3; }));
  fs::create_symlink(home_.home() / "elsewhere.md", book_dir() / "outline" / "basic" / "pointer.md");
  ASSERT_TRUE(eventually([&] { return count_events("outline-workshop-changed") == 4; }));
}

TEST(BookFsEventTest, OutlinePathsAreJudgedInsideTheBookFolder) {
  TempHome home;
  shell::HeadlessShell shell;
  // The book path itself contains "outline" and "books", so the cases show that only the part
  // below the book folder decides which event is sent.
  const fs::path book = "/srv/outline/books/b1";
  struct Case {
    fs::path path;
    const char* expected_event;  // nullptr: none
  };
  const Case cases[] = {
      {book / "outline" / "basic" / "a.md", "outline-workshop-changed"},
      {book / "outline" / "plot.json", "outline-workshop-changed"},
      {book / "outline" / "notes.txt", nullptr},
      {book / "catalog.json", "book-dir-changed"},
      {book / "volumes" / "v" / "c.md", nullptr},  // a rescan (of a book that is not there)
      {book / "volumes" / "outline" / "c.json", nullptr},
  };
  for (const auto& c : cases) {
    size_t before = shell.events().size();
    library::on_book_fs_event(shell, "b1", book, {library::FsEvent{library::FsEvent::Kind::Modify, c.path, false}});
    auto events = shell.events();
    if (c.expected_event) {
      ASSERT_EQ(events.size(), before + 1) << c.path;
      EXPECT_EQ(events.back().first, c.expected_event);
      EXPECT_EQ(events.back().second, "\"b1\"");
    } else {
      EXPECT_EQ(events.size(), before) << c.path;
    }
  }
}

TEST_F(BookWatcherTest, RescanSkipsFileNamesThatGiveNoUsableId) {
  std::string v = add_volume("卷");
  // With ".md" removed, these names would leave "." and ".." as chapter ids, so they are skipped
  // while the rescan still succeeds.
  for (const char* name : {"..md", "...md"}) write_file(book_dir() / "volumes" / v / name, "正文");
  write_file(book_dir() / "volumes" / v / "kept.md", "正文");
  EXPECT_TRUE(library::sync_catalog_with_files(h_.shell(), book_));
  EXPECT_EQ(chapter_ids(0), std::vector<std::string>{"kept"});
  EXPECT_EQ(h_.ok("get_chapters", {{"bookId", book_}})["chapters"].size(), 1u);
}

TEST_F(BookWatcherTest, RescanLeavesAnUnreadableCatalogAlone) {
  std::string v = add_volume("卷");
  write_file(book_dir() / "volumes" / v / "x.md", "text");
  write_file(book_dir() / "catalog.json", "{broken");
  // A catalog that does not parse makes the rescan return false and stays byte for byte as it was.
  EXPECT_FALSE(library::sync_catalog_with_files(h_.shell(), book_));
  EXPECT_EQ(read_file(book_dir() / "catalog.json"), "{broken");

  // A missing catalog reads as empty and is rebuilt from the folders.
  fs::remove(book_dir() / "catalog.json");
  // With no catalog at all, the rescan rebuilds one from the files and succeeds.
  EXPECT_TRUE(library::sync_catalog_with_files(h_.shell(), book_));
  EXPECT_TRUE(catalog_has("x"));
}

// A file moved to another volume's folder whose catalog write never happened (a crash between
// the two), and leftovers of interrupted atomic writes.
TEST_F(BookWatcherTest, StartingToWatchRepairsAnInterruptedMove) {
  std::string from = add_volume("甲卷");
  std::string to = add_volume("乙卷");
  // The note and target set here must survive the move that follows.
  std::string id = add_chapter(from, "第一章", "正文内容");
  h_.ok("update_chapter", {{"id", id}, {"data", {{"note", "备注"}, {"targetWords", 3000}}}});
  fs::create_directories(book_dir() / "volumes" / to);
  // The file moves to the other volume's folder while the catalog still lists it under the first.
  fs::rename(chapter_file(from, id), chapter_file(to, id));

  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // Each stale name starts with a dot and ends in an eight-character suffix. The fresh one has the
  // same form and is kept only because of its age. The other two kept files are old but differ in
  // form: one has a three-character suffix and the other has no leading dot.
  const fs::path stale[] = {book_dir() / ".catalog.json.tmp-AbCd1234",
                            book_dir() / "volumes" / from / ("." + id + ".md.tmp-0a1B2c3D"),
                            book_dir() / "volumes" / to / ".tandrel-tmp-Zz9Yy8Xx"};
  const fs::path kept[] = {book_dir() / "volumes" / to / ".tandrel-tmp-Fresh123",  // a write in progress
                           book_dir() / "volumes" / to / ".notes.tmp-abc",          // not a name of ours
                           book_dir() / "volumes" / to / "draft.tmp-AbCd1234"};
  for (const auto& p : stale) write_file(p, "partial");
  for (const auto& p : kept) write_file(p, "partial");
  for (const auto& p : stale) fs::last_write_time(p, old_time);
  // kept[0] keeps its current write time, which is what makes it look like a write in progress.
  for (const auto& p : {kept[1], kept[2]}) fs::last_write_time(p, old_time);

  h_.ok("start_watching_book", {{"bookId", book_}});
  json list = h_.ok("get_chapters", {{"bookId", book_}});
  ASSERT_EQ(list["chapters"].size(), 1u);
  const json& moved = list["chapters"][0];
  EXPECT_EQ(moved["volumeId"], to);
  EXPECT_EQ(moved["title"], "第一章");
  EXPECT_EQ(moved["note"], "备注");
  EXPECT_EQ(moved["targetWords"], 3000);
  EXPECT_EQ(moved["content"], "正文内容");
  EXPECT_EQ(chapter_ids(1), std::vector<std::string>{id});
  EXPECT_TRUE(chapter_ids(0).empty());
  for (const auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
}

TEST_F(BookWatcherTest, EntriesKeepTheirFieldsThroughEditorSavesAndHandMoves) {
  std::string v = add_volume("甲卷");
  std::string other = add_volume("乙卷");
  std::string first = add_chapter(v, "第一章", "一");
  std::string saved = add_chapter(v, "第二章", "旧的正文");
  std::string last = add_chapter(v, "第三章", "三");
  std::string moved = add_chapter(v, "第四章", "四四");
  for (const auto& id : {saved, moved})
    h_.ok("update_chapter", {{"id", id}, {"data", {{"note", "备注"}, {"targetWords", 3000}, {"status", "done"}}}});
  fs::create_directories(book_dir() / "volumes" / other);
  h_.ok("start_watching_book", {{"bookId", book_}});

  // An editor's save: the old file renamed away, and the new one written only after the
  // rescan has dropped the entry.
  fs::rename(chapter_file(v, saved), book_dir() / "volumes" / v / (saved + ".md~"));
  ASSERT_TRUE(eventually([&] { return !catalog_has(saved); }));
  write_file(chapter_file(v, saved), "新的正文多了几个字");
  ASSERT_TRUE(eventually([&] { return catalog_has(saved); }));

  // A chapter file moved by hand into another volume's folder.
  fs::rename(chapter_file(v, moved), chapter_file(other, moved));
  // Waits until the moved chapter sits in the second volume before checking anything else.
  ASSERT_TRUE(eventually([&] { return chapter_ids(1) == std::vector<std::string>{moved}; }));

  // The re-adopted chapter returns to its old place between first and last instead of being
  // appended.
  EXPECT_EQ(chapter_ids(0), (std::vector<std::string>{first, saved, last}));
  json list = h_.ok("get_chapters", {{"bookId", book_}});
  ASSERT_EQ(list["chapters"].size(), 4u);
  struct Expect {
    size_t index;
    std::string title;
    std::string volume;
    std::string content;
  };
  for (const auto& e : {Expect{1, "第二章", v, "新的正文多了几个字"}, Expect{3, "第四章", other, "四四"}}) {
    const json& c = list["chapters"][e.index];
    EXPECT_EQ(c["title"], e.title);
    EXPECT_EQ(c["volumeId"], e.volume);
    EXPECT_EQ(c["note"], "备注");
    EXPECT_EQ(c["targetWords"], 3000);
    EXPECT_EQ(c["status"], "done");
    EXPECT_EQ(c["content"], e.content);
  }
  EXPECT_EQ(list["chapters"][1]["wordCount"], 9);
  // 1 + 9 + 1 + 2 = 13: the new text of the saved chapter counts 9 characters.
  EXPECT_TRUE(eventually([&] { return meta()["wordCount"] == 1 + 9 + 1 + 2; }));
}

// The inotify instances this process holds.
size_t inotify_instances() {
  // An fd that closes while the loop runs fails read_symlink, yields an empty path and is not
  // counted.
  size_t n = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec) == "anon_inode:inotify") ++n;
  }
  return n;
}

// More books than the per-user limit of inotify instances allows watchers of their own.
TEST_F(BookWatcherTest, ManyWatchedBooksShareOneInotifyInstance) {
  size_t before = inotify_instances();
  std::vector<std::string> books;
  // 140 books, each with its own start request, must add at most one inotify instance between
  // them.
  for (int i = 0; i < 140; ++i) books.push_back(make_book("书" + std::to_string(i)));
  for (const auto& b : books) h_.ok("start_watching_book", {{"bookId", b}});
  EXPECT_LE(inotify_instances(), before + 1);

  // Changes to the first and the last book are both picked up through the shared instance.
  for (const auto& b : {books.front(), books.back()}) write_file(book_dir(b) / "volumes" / "default" / "外来.md", "外来");
  EXPECT_TRUE(eventually([&] { return catalog_has("外来", books.front()) && catalog_has("外来", books.back()); }));
  // Stopping one book leaves the others watched.
  h_.ok("stop_watching_book", {{"bookId", books.front()}});
  write_file(book_dir(books.back()) / "volumes" / "default" / "又一章.md", "正文");
  EXPECT_TRUE(eventually([&] { return catalog_has("又一章", books.back()); }));
  for (const auto& b : books) h_.ok("stop_watching_book", {{"bookId", b}});
}

TEST(InotifyHubTest, AThrowingHandlerEndsNeitherTheThreadNorOtherWatchers) {
  TempHome home;
  const fs::path a = home.home() / "a";
  const fs::path b = home.home() / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  auto hub = library::InotifyHub::create();
  ASSERT_TRUE(hub);
  // The counters are atomic because the handlers run on the hub's thread while the test thread
  // reads them.
  std::atomic<int> thrown{0};
  std::atomic<int> seen{0};
  auto throwing = library::InotifyWatcher::create(**hub, [&](const std::vector<library::FsEvent>&) {
    ++thrown;
    throw std::runtime_error("handler failed");
  });
  auto calm = library::InotifyWatcher::create(**hub, [&](const std::vector<library::FsEvent>&) { ++seen; });
  ASSERT_TRUE((*throwing)->watch_recursive(a));
  ASSERT_TRUE((*calm)->watch_recursive(b));
  (*throwing)->start();
  (*calm)->start();

  write_file(a / "1.md", "x");
  ASSERT_TRUE(eventually([&] { return thrown == 1; }));
  write_file(b / "1.md", "x");
  EXPECT_TRUE(eventually([&] { return seen == 1; }));
  // A second event for the throwing watcher is still delivered, so the exception ended neither its
  // watch nor the hub's thread.
  write_file(a / "2.md", "x");
  EXPECT_TRUE(eventually([&] { return thrown == 2; }));
}

// A handler that takes long holds up no other watcher, and is never run twice at once.
TEST(InotifyHubTest, ASlowHandlerHoldsUpNoOtherWatcher) {
  TempHome home;
  const fs::path a = home.home() / "a";
  const fs::path b = home.home() / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  auto hub = library::InotifyHub::create();
  ASSERT_TRUE(hub);
  std::atomic<bool> b_seen{false};
  // a_inside tracks how many calls of the slow handler are running at once, and overlapped records
  // whether that ever went above one.
  std::atomic<int> a_inside{0};
  std::atomic<int> a_calls{0};
  std::atomic<bool> overlapped{false};
  std::atomic<bool> seen_meanwhile{false};
  auto slow = library::InotifyWatcher::create(**hub, [&](const std::vector<library::FsEvent>&) {
    if (++a_inside > 1) overlapped = true;
    ++a_calls;
    // Stays until the other watcher has had its reports.
    if (eventually([&] { return b_seen.load(); })) seen_meanwhile = true;
    --a_inside;
  });
  auto quick = library::InotifyWatcher::create(**hub, [&](const std::vector<library::FsEvent>&) { b_seen = true; });
  ASSERT_TRUE((*slow)->watch_recursive(a));
  ASSERT_TRUE((*quick)->watch_recursive(b));
  (*slow)->start();
  (*quick)->start();

  write_file(a / "1.md", "x");
  ASSERT_TRUE(eventually([&] { return a_calls == 1; }));
  write_file(a / "2.md", "x");  // arrives while the slow handler runs
  // The pause gives a's second event time to queue behind the running handler before b's file is
  // written.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  write_file(b / "1.md", "x");
  EXPECT_TRUE(eventually([&] { return b_seen.load(); }));
  EXPECT_TRUE(eventually([&] { return a_calls == 2; }));
  // b was handled while a's first call was still waiting, and a's queued event ran only after that
  // call had returned.
  EXPECT_TRUE(seen_meanwhile);
  EXPECT_FALSE(overlapped);
}

}  // namespace
}  // namespace testing_support
