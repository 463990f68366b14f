// Safety figures: a whole-workspace backup of 20 books x 500 chapters of 3,000 characters,
// timed side by side with `cp -a` of the same tree in the same run; the draft of a 2 MB chapter
// written by what changed.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "ipc/args.h"
#include "library/book_commands.h"
#include "library/chapter_commands.h"
#include "safety/backups.h"
#include "safety/draft_splice.h"
#include "safety/text_fingerprint.h"
#include "store/paths.h"
#include "tests/support/temp_home.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string chinese_text(size_t chars) {
  const std::u32string line = U"夜色渐深，城门外的风卷起落叶，少年握紧手中的长剑，望向远处灯火通明的楼阁。";
  std::string text;
  for (size_t i = 0; i < chars; ++i) {
    char32_t c = line[i % line.size()];
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
    if (i % 300 == 299) text += "\n\n";
  }
  return text;
}

// The workspace written straight to disk: book.json, catalog.json and the chapter files.
uintmax_t seed_workspace(const fs::path& root, int books, int chapters, size_t chars) {
  const std::string text = chinese_text(chars);
  uintmax_t bytes = 0;
  auto put = [&bytes](const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
    bytes += content.size();
  };
  for (int b = 0; b < books; ++b) {
    fs::path book = root / "books" / ("book-" + std::to_string(b));
    fs::path volume = book / "volumes" / "v1";
    fs::create_directories(volume);
    fs::create_directories(book / "covers");
    std::string catalog = "{\"bookId\":\"book-" + std::to_string(b) + "\",\"volumes\":[]}";
    put(book / "book.json", "{\"id\":\"book-" + std::to_string(b) + "\",\"title\":\"书\"}");
    put(book / "catalog.json", catalog);
    for (int c = 0; c < chapters; ++c) put(volume / ("chapter-" + std::to_string(c) + ".md"), text);
  }
  return bytes;
}

double cp_a_seconds(const fs::path& from, const fs::path& to) {
  std::string src = from.string(), dst = to.string();
  char* argv[] = {const_cast<char*>("cp"), const_cast<char*>("-a"), src.data(), dst.data(), nullptr};
  auto start = Clock::now();
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// Manual time is the backup's; cp -a of the same tree runs in the same iteration, first, while
// the backups folder is still empty, into a folder beside the data root.
void BM_WorkspaceBackup20x500(benchmark::State& state) {
  testing_support::TempHome home;
  fs::path root = store::data_root();
  uintmax_t bytes = seed_workspace(root, 20, 500, 3000);
  fs::create_directories(root / "backups");
  double backup_total = 0, cp_total = 0;
  int round = 0;
  for (auto _ : state) {
    fs::path cp_target = home.home() / "cp-a-copy";
    double cp = cp_a_seconds(root, cp_target);
    if (cp < 0) state.SkipWithError("cp -a failed");
    fs::remove_all(cp_target);

    auto start = Clock::now();
    auto st = safety::make_workspace_backup("manual", "workspace_backup_" + std::to_string(round++));
    double backup = std::chrono::duration<double>(Clock::now() - start).count();
    if (!st) state.SkipWithError(st.error().c_str());
    state.SetIterationTime(backup);
    fs::remove_all(root / "backups" / "manual");

    backup_total += backup;
    cp_total += cp;
  }
  double n = static_cast<double>(state.iterations());
  state.counters["backup_ms"] = backup_total / n * 1000;
  state.counters["cp_a_ms"] = cp_total / n * 1000;
  state.counters["ratio"] = backup_total / cp_total;
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_WorkspaceBackup20x500)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);


// One character typed at the end of a 2 MB chapter, written into its draft as the editor does
// while the author types (the draft's last version as the base); then the first draft after
// opening, on the saved chapter named by its fingerprint.
void BM_SpliceDraftOfTwoMegabytes(benchmark::State& state) {
  testing_support::TempHome home;
  library::CreateBookRequest book_request;
  book_request.title = "长章";
  const std::string book = library::create_book(book_request).value()["id"].get<std::string>();
  const std::string text = chinese_text(700000);
  library::CreateChapterRequest chapter_request;
  chapter_request.book_id = book;
  chapter_request.title = "长章";
  chapter_request.content = text;
  const std::string chapter = library::create_chapter(chapter_request).value()["id"].get<std::string>();
  const uint64_t units = 700000 + 2 * (700000 / 300);
  const std::string on_chapter = "chapter:" + safety::text_fingerprint(text).value();
  auto version = safety::splice_chapter_draft(book, chapter, on_chapter, {{{units, units, "风"}}});
  if (!version) state.SkipWithError(version.error().c_str());
  uint64_t at = units + 1;
  for (auto _ : state) {
    version = safety::splice_chapter_draft(book, chapter, *version, {{{at, at, "雨"}}});
    if (!version) state.SkipWithError(version.error().c_str());
    ++at;
  }
  auto start = Clock::now();
  auto first = safety::splice_chapter_draft(book, chapter, on_chapter, {{{units, units, "雪"}}});
  state.counters["first_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!first) state.SkipWithError(first.error().c_str());
}
BENCHMARK(BM_SpliceDraftOfTwoMegabytes)->Unit(benchmark::kMillisecond);

// The most edits one draft may carry, read from the call's text as the window's thread does
// (parsed, then decoded into the command's kind): linear, a few milliseconds.
void BM_DecodeMostDraftEdits(benchmark::State& state) {
  core::json edits = core::json::array();
  for (uint64_t i = 0; i < safety::kMaxDraftEdits; ++i) edits.push_back(core::json::array({10 * i, 10 * i + 1, "雷"}));
  const std::string text = core::json{{"edits", edits}}.dump();
  for (auto _ : state) {
    auto payload = core::json::parse(text);
    safety::DraftEdits out;
    if (auto st = ipc::decode_value(payload["edits"], out); !st) state.SkipWithError(st.error().c_str());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_DecodeMostDraftEdits)->Unit(benchmark::kMillisecond);

}  // namespace
