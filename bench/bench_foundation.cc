// Foundation figures: the word counter over a large chapter, one synchronous command through
// the dispatcher, and listing a library of 1,000 books.
#include <benchmark/benchmark.h>

#include <future>
#include <string>

#include "core/task_pool.h"
#include "core/word_count.h"
#include "ipc/command_table.h"
#include "ipc/dispatcher.h"
#include "library/book_commands.h"
#include "shell/headless/headless_shell.h"
#include "store/book_files.h"
#include "tests/support/temp_home.h"

namespace {

// About `bytes` of Chinese prose with the Markdown a chapter usually carries.
std::string chinese_chapter(size_t bytes) {
  // Two copies of this sentence followed by a blank line form each ordinary line of the chapter.
  const std::string prose = "夜色渐深，城门外的风卷起落叶，少年握紧手中的长剑，望向远处灯火通明的楼阁。";
  std::string text;
  // Appends stop only after `bytes` is reached, so the last one can overshoot; the 4096 extra
  // bytes let that final append fit without a reallocation.
  text.reserve(bytes + 4096);
  for (size_t line = 0; text.size() < bytes; ++line) {
    // The lines repeat in cycles of 40: a heading at 0, a bullet list at 7, a quote with inline
    // code at 13, numbered items at 21 and a rule at 29.
    switch (line % 40) {
      case 0: text += "## 第" + std::to_string(line / 40 + 1) + "章 风起\n\n"; break;
      case 7: text += "- 线索：**玉佩**的来历\n- 人物：[林风](people/lin.md)\n"; break;
      case 13: text += "> 他说：“`江湖`从来不是一个人的江湖。”\n"; break;
      case 21: text += "1. 第一步\n2) 第二步\n3、第三步\n"; break;
      case 29: text += "***\n"; break;
      default: text += prose + prose + "\n\n"; break;
    }
  }
  return text;
}

void BM_CountWordsChineseChapter(benchmark::State& state) {
  // The 5 MiB chapter is built once, outside the timed loop, so only the counting is measured.
  const std::string text = chinese_chapter(5 * 1024 * 1024);
  for (auto _ : state) benchmark::DoNotOptimize(core::count_words(text));
  // Reporting iterations times text size gives a throughput in bytes per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CountWordsChineseChapter)->Unit(benchmark::kMillisecond);

void BM_CountWordsPlainProse(benchmark::State& state) {
  std::string text;
  while (text.size() < 5 * 1024 * 1024) text += "夜色渐深，城门外的风卷起落叶，少年握紧手中的长剑。\n";
  for (auto _ : state) benchmark::DoNotOptimize(core::count_words(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CountWordsPlainProse)->Unit(benchmark::kMillisecond);

// One synchronous call through the real command table: the argument error of sort_books
// (no file system work), answered inside the call.
void BM_DispatchSyncCommand(benchmark::State& state) {
  shell::HeadlessShell shell;
  core::TaskPool pool(1);
  ipc::Dispatcher dispatcher({shell, pool}, ipc::command_table());
  // An empty argument object, so sort_books answers with its argument error.
  const core::json args = core::json::object();
  size_t answered = 0;
  for (auto _ : state) {
    // Each answer without a value is an error answer and is counted.
    ipc::Invoke call{"sort_books", args, [&](ipc::Answer a) { answered += a.has_value() ? 0 : 1; }, {}};
    benchmark::DoNotOptimize(dispatcher.handle_invoke(std::move(call)));
  }
  // The count falls short if any error answer did not arrive within its call.
  if (static_cast<int64_t>(answered) != state.iterations()) state.SkipWithError("a call was not answered with its error");
}
BENCHMARK(BM_DispatchSyncCommand);

// The same through a trivial row with one text argument and a text answer.
void BM_DispatchTrivialRow(benchmark::State& state) {
  shell::HeadlessShell shell;
  core::TaskPool pool(1);
  std::vector<ipc::CommandRow> rows;
  // The row hands its one text argument back unchanged.
  rows.push_back(ipc::sync("bench_echo_cmd", [](std::string v) -> core::Result<std::string> { return v; },
                           ipc::arg<std::string>("value")));
  ipc::Dispatcher dispatcher({shell, pool}, std::move(rows));
  const core::json args = {{"value", "第一章"}};
  for (auto _ : state) {
    ipc::Invoke call{"bench_echo_cmd", args, [](ipc::Answer a) { benchmark::DoNotOptimize(a); }, {}};
    benchmark::DoNotOptimize(dispatcher.handle_invoke(std::move(call)));
  }
}
BENCHMARK(BM_DispatchTrivialRow);

void BM_GetBooks1000(benchmark::State& state) {
  testing_support::TempHome home;
  for (int i = 0; i < 1000; ++i) {
    store::BookMeta m;
    m.id = "book-" + std::to_string(i);
    m.title = "第" + std::to_string(i) + "部作品";
    m.description = "一段简介，写着这本书讲的故事。";
    m.author = "作者";
    m.tags = std::vector<std::string>{"玄幻", "长篇"};
    // Word counts step by 1,000, so book 7 has 7,000.
    m.word_count = i * 1000;
    m.created_at = "2024-01-01T00:00:00+00:00";
    // Update times vary per book: i = 25 gives day 10 + 25 % 18 = 27 and fraction 125.
    m.updated_at = "2024-02-" + std::to_string(10 + i % 18) + "T08:00:00." + std::to_string(100 + i) + "+00:00";
    m.status = "draft";
    // If one book cannot be written, setup stops and the benchmark is skipped.
    if (!store::write_book_meta(m.id, m)) {
      state.SkipWithError("could not write a book");
      return;
    }
  }
  for (auto _ : state) {
    auto list = library::get_books();
    // Anything other than all 1,000 books counts as a failure.
    if (!list || list->size() != 1000) {
      state.SkipWithError("get_books failed");
      return;
    }
    benchmark::DoNotOptimize(list);
  }
  // Each iteration lists 1,000 books, so throughput is reported in books.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_GetBooks1000)->Unit(benchmark::kMillisecond);

}  // namespace
