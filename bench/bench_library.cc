// Library figures: listing a book of 2,000 and of 3,000 chapters, editing one chapter of it
// (with its version and the book totals), also while an automatic backup copies that book (one
// save, and saves one after another for the whole backup) and
// as the first call after a start, keeping a version of a 100 KB chapter, and 200 watched books
// adopting outside edits.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>
#include <string>

#include "core/ids.h"
#include "core/json_write.h"
#include "core/time_stamp.h"
#include "core/word_count.h"
#include "library/book_commands.h"
#include "library/book_watchers.h"
#include "library/chapter_commands.h"
#include "shell/headless/headless_shell.h"
#include "safety/backups.h"
#include "safety/chapter_versions.h"
#include "store/book_files.h"
#include "store/paths.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

// `chars` characters of Chinese prose with a heading and some Markdown.
std::string prose(size_t chars) {
  const std::u32string line = U"夜色渐深，城门外的风卷起落叶，少年握紧手中的长剑，望向远处灯火通明的楼阁。";
  std::string text = "## 第一章 风起\n\n";
  size_t count = 6;
  while (count < chars) {
    for (char32_t c : line) {
      if (count++ >= chars) break;
      char buf[4];
      buf[0] = static_cast<char>(0xE0 | (c >> 12));
      buf[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      buf[2] = static_cast<char>(0x80 | (c & 0x3F));
      text.append(buf, 3);
    }
    text += "\n\n";
  }
  return text;
}

// A book whose one volume holds `chapters` chapters of `chars` characters, written directly.
struct BigBook {
  testing_support::TempHome home;
  std::string book_id;
  std::string volume_id = "v1";
  std::vector<std::string> chapter_ids;

  BigBook(size_t chapters, size_t chars) {
    library::CreateBookRequest request;
    request.title = "长篇";
    book_id = library::create_book(request).value()["id"].get<std::string>();
    store::Catalog catalog{book_id, {}};
    store::CatalogVolume volume{volume_id, "第一卷", 0, core::utc_now_rfc3339(), {}};
    const std::string text = prose(chars);
    const int64_t words = core::count_words(text);
    for (size_t i = 0; i < chapters; ++i) {
      store::CatalogChapter c;
      c.id = core::new_uuid_v4();
      c.title = "第" + std::to_string(i + 1) + "章";
      c.volume_id = volume_id;
      c.sort_order = static_cast<int64_t>(i);
      c.status = "draft";
      c.word_count = words;
      c.created_at = c.updated_at = core::utc_now_rfc3339();
      (void)store::write_chapter_file(book_id, volume_id, c.id, text);
      chapter_ids.push_back(c.id);
      volume.chapters.push_back(std::move(c));
    }
    catalog.volumes.push_back(std::move(volume));
    (void)store::write_catalog(book_id, catalog);
    (void)store::refresh_book_stats(book_id, catalog.volumes);
  }
};

void get_chapters_of(benchmark::State& state, size_t chapters) {
  BigBook book(chapters, 3000);
  for (auto _ : state) {
    auto list = library::get_chapters(book.book_id);
    if (!list) state.SkipWithError(list.error().c_str());
    benchmark::DoNotOptimize(list->size());
  }
}
void BM_GetChapters2000(benchmark::State& state) { get_chapters_of(state, 2000); }
BENCHMARK(BM_GetChapters2000)->Unit(benchmark::kMillisecond);
void BM_GetChapters3000(benchmark::State& state) { get_chapters_of(state, 3000); }
BENCHMARK(BM_GetChapters3000)->Unit(benchmark::kMillisecond);

// Each edit changes the text, so each one keeps an "auto" version; the versions folder is
// cleared between edits (untimed) so the five-minute reuse never applies.
// Our front end names the book with every save; `name_book` false times the search of the
// library that a caller without it costs.
void update_chapter_in(benchmark::State& state, size_t chapters, bool name_book = true) {
  BigBook book(chapters, 3000);
  const std::string& chapter = book.chapter_ids[chapters / 2];
  const std::string texts[2] = {prose(3000) + "甲", prose(3000) + "乙"};
  // A book written earlier: its files have settled, as they have on every day but the first.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  size_t turn = 0;
  for (auto _ : state) {
    library::UpdateChapterRequest data;
    data.content = texts[turn++ % 2];
    auto answer = library::update_chapter(chapter, std::move(data),
                                          name_book ? std::optional<std::string>(book.book_id) : std::nullopt);
    if (!answer) state.SkipWithError(answer.error().c_str());
    state.PauseTiming();
    fs::remove_all(store::book_dir(book.book_id) / "versions");
    state.ResumeTiming();
  }
}
void BM_UpdateChapterIn2000(benchmark::State& state) { update_chapter_in(state, 2000); }
BENCHMARK(BM_UpdateChapterIn2000)->Unit(benchmark::kMillisecond);
void BM_UpdateChapterIn3000(benchmark::State& state) { update_chapter_in(state, 3000); }
BENCHMARK(BM_UpdateChapterIn3000)->Unit(benchmark::kMillisecond);
void BM_UpdateChapterIn3000WithoutBookId(benchmark::State& state) { update_chapter_in(state, 3000, false); }
BENCHMARK(BM_UpdateChapterIn3000WithoutBookId)->Unit(benchmark::kMillisecond);

// A chapter saved while the automatic backup copies its book: a book of 3,000 chapters with a
// version of each (the wait a backup could cause grows with the whole folder). Each timed save
// starts once the backup has begun copying the book; the backup then runs on beside it.
// Counters: the slowest save, and how many of the saves answered while the backup still ran.
void BM_UpdateChapterDuringBackup3000(benchmark::State& state) {
  BigBook book(3000, 3000);
  const fs::path book_dir = store::book_dir(book.book_id);
  const std::string version_text = prose(3000);
  for (const auto& id : book.chapter_ids) {
    fs::create_directories(book_dir / "versions" / id);
    const std::string name = "20240101_080000_000_auto";
    std::ofstream(book_dir / "versions" / id / (name + ".md"), std::ios::binary) << version_text;
    std::ofstream(book_dir / "versions" / id / "manifest.json", std::ios::binary)
        << core::to_pretty(core::ojson::array({{{"id", name}, {"fileName", name + ".md"},
                                                 {"createdAt", "2024-01-01T08:00:00+00:00"}, {"kind", "auto"},
                                                 {"wordCount", 2900}, {"path", (book_dir / "versions" / id / (name + ".md")).string()}}}));
  }
  const std::string& chapter = book.chapter_ids[1500];
  const std::string texts[2] = {prose(3000) + "甲", prose(3000) + "乙"};
  const fs::path auto_dir = store::data_root() / "backups" / "auto";
  // The backup's copy of the book has begun once its staging holds the book's folder.
  auto copying_book = [&] {
    std::error_code ec;
    for (fs::directory_iterator it(auto_dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (fs::exists(it->path() / "books" / book.book_id, ec)) return true;
    }
    return false;
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  size_t turn = 0;
  double slowest = 0;
  int during = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(store::data_root() / "backups");
    auto backup = std::async(std::launch::async, [] { return safety::auto_backup(); });
    while (!copying_book() && backup.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    library::UpdateChapterRequest data;
    data.content = texts[turn++ % 2];
    auto answer = library::update_chapter(chapter, std::move(data), book.book_id);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.PauseTiming();
    if (!answer) state.SkipWithError(answer.error().c_str());
    slowest = std::max(slowest, seconds);
    during += backup.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready;
    if (auto made = backup.get(); !made) state.SkipWithError(made.error().c_str());
    fs::remove_all(book_dir / "versions" / chapter);
    state.ResumeTiming();
  }
  state.counters["slowest_ms"] = slowest * 1000;
  state.counters["during_backup"] = during;
}
BENCHMARK(BM_UpdateChapterDuringBackup3000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// Saves one after another for as long as the automatic backup copies the book (an author whose
// every pause saves): no save may wait long for the backup, also not when the backup's last pass
// holds the book's writers. Counters: the slowest save and how many were made.
void BM_SavesThroughBackup3000(benchmark::State& state) {
  BigBook book(3000, 3000);
  const fs::path book_dir = store::book_dir(book.book_id);
  const std::string& chapter = book.chapter_ids[1500];
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  size_t turn = 0;
  double slowest = 0;
  size_t saves = 0;
  for (auto _ : state) {
    fs::remove_all(store::data_root() / "backups");
    auto backup = std::async(std::launch::async, [] { return safety::auto_backup(); });
    double longest = 0;
    while (backup.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      library::UpdateChapterRequest data;
      data.content = prose(3000) + std::to_string(turn++);
      auto start = std::chrono::steady_clock::now();
      auto answer = library::update_chapter(chapter, std::move(data), book.book_id);
      longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      if (!answer) state.SkipWithError(answer.error().c_str());
      ++saves;
      fs::remove_all(book_dir / "versions" / chapter);
    }
    if (auto made = backup.get(); !made) state.SkipWithError(made.error().c_str());
    state.SetIterationTime(longest);
    slowest = std::max(slowest, longest);
  }
  state.counters["slowest_ms"] = slowest * 1000;
  state.counters["saves"] = static_cast<double>(saves);
}
BENCHMARK(BM_SavesThroughBackup3000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The first call after a start, in a book of 3,000 chapters written earlier: each timed call
// runs in a fresh process (tandrel-first-call), so nothing this process remembers helps. What the
// application keeps on disk between runs does; `forget_stored` removes the book's stored word
// counts before each call, as on the first start ever.
double first_call_seconds(const std::vector<std::string>& args, std::string& error) {
  std::string command = TANDREL_FIRST_CALL;
  for (const auto& a : args) command += " '" + a + "'";
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) {
    error = "cannot start tandrel-first-call";
    return 0;
  }
  char line[64] = {};
  bool got = std::fgets(line, sizeof line, out) != nullptr;
  int status = ::pclose(out);
  if (!got || status != 0) {
    error = "tandrel-first-call failed";
    return 0;
  }
  return std::strtod(line, nullptr) / 1e9;
}

void first_call_after_start(benchmark::State& state, bool update, bool forget_stored) {
  BigBook book(3000, 3000);
  const std::string& chapter = book.chapter_ids[1500];
  const fs::path texts[2] = {book.home.home() / "a.md", book.home.home() / "b.md"};
  testing_support::write_file(texts[0], prose(3000) + "甲");
  testing_support::write_file(texts[1], prose(3000) + "乙");
  const fs::path stored = store::book_dir(book.book_id) / ".word-counts";
  // Written earlier: its files have settled. One earlier session has run.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  std::string error;
  (void)first_call_seconds({"update_chapter", book.book_id, chapter, texts[1].string()}, error);
  size_t turn = 0;
  for (auto _ : state) {
    fs::remove_all(store::book_dir(book.book_id) / "versions");
    if (forget_stored) fs::remove(stored);
    std::vector<std::string> args = {"get_chapters", book.book_id};
    if (update) args = {"update_chapter", book.book_id, chapter, texts[turn++ % 2].string()};
    double seconds = first_call_seconds(args, error);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.SetIterationTime(seconds);
  }
}
void BM_FirstGetChaptersAfterStart3000(benchmark::State& state) { first_call_after_start(state, false, false); }
BENCHMARK(BM_FirstGetChaptersAfterStart3000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
void BM_FirstUpdateChapterAfterStart3000(benchmark::State& state) { first_call_after_start(state, true, false); }
BENCHMARK(BM_FirstUpdateChapterAfterStart3000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
void BM_FirstUpdateChapterEverIn3000(benchmark::State& state) { first_call_after_start(state, true, true); }
BENCHMARK(BM_FirstUpdateChapterEverIn3000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// 200 books watched at once; one outside edit in every book, timed until each has adopted its
// file. The figure is the time the slowest book took.
void BM_WatchedBooksAdopt200(benchmark::State& state) {
  testing_support::TempHome home;
  shell::HeadlessShell shell;
  shell.states().manage(std::make_shared<library::BookWatchers>());
  std::vector<std::string> books;
  for (int i = 0; i < 200; ++i) {
    library::CreateBookRequest request;
    request.title = "书" + std::to_string(i);
    books.push_back(library::create_book(request).value()["id"].get<std::string>());
    library::CreateChapterRequest chapter;
    chapter.book_id = books.back();
    chapter.title = "第一章";
    chapter.content = prose(3000);
    (void)library::create_chapter(chapter);
    if (auto st = library::start_watching_book(shell, books.back()); !st) state.SkipWithError(st.error().c_str());
  }
  size_t round = 0;
  for (auto _ : state) {
    std::string id = "outside-" + std::to_string(round++);
    auto started = std::chrono::steady_clock::now();
    for (const auto& b : books) testing_support::write_file(store::chapter_file_path(b, "default", id), prose(3000));
    for (const auto& b : books) {
      while (store::read_catalog(b).value().volumes[0].chapters.size() < round + 1) {
        if (std::chrono::steady_clock::now() - started > std::chrono::seconds(30)) {
          state.SkipWithError("an edit was not adopted");
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
  library::stop_all_book_watchers(shell);
}
BENCHMARK(BM_WatchedBooksAdopt200)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_CreateVersion100KB(benchmark::State& state) {
  BigBook book(1, 100 * 1024 / 3);
  const std::string& chapter = book.chapter_ids[0];
  for (auto _ : state) {
    auto version = safety::create_chapter_version(book.book_id, chapter, "manual");
    if (!version) state.SkipWithError(version.error().c_str());
    state.PauseTiming();
    fs::remove_all(store::book_dir(book.book_id) / "versions");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CreateVersion100KB)->Unit(benchmark::kMillisecond);

}  // namespace
