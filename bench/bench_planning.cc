// Story planning figures: loading and saving a large outline workshop, and listing a book's
// outline nodes (target: 5,000 nodes under 20 ms).
#include <benchmark/benchmark.h>

#include <string>

#include "planning/database.h"
#include "planning/outline_load.h"
#include "planning/outline_nodes.h"
#include "planning/outline_save.h"
#include "planning/schema.h"
#include "planning/statement.h"
#include "store/paths.h"
#include "bench/outline_workshop_sample.h"
#include "tests/support/temp_home.h"

namespace {

using core::json;
using bench_support::large_workshop;

// The workshop belongs to a book: a save for a book without book.json is refused.
void add_book(const std::string& id) { testing_support::write_file(store::book_meta_path(id), "{}"); }

void BM_LoadOutlineWorkshop(benchmark::State& state) {
  testing_support::TempHome home;
  json data = large_workshop();
  add_book("book");
  if (!planning::save_outline_workshop("book", data)) state.SkipWithError("save failed");
  for (auto _ : state) {
    auto loaded = planning::load_outline_workshop("book");
    if (!loaded || !*loaded) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_LoadOutlineWorkshop)->Unit(benchmark::kMillisecond);

// The usual save: the front end saves a workshop of which nothing or little changed, so every
// volume and entity file is read and compared, and none is rewritten.
void BM_SaveOutlineWorkshopUnchanged(benchmark::State& state) {
  testing_support::TempHome home;
  json data = large_workshop();
  add_book("book");
  if (!planning::save_outline_workshop("book", data)) state.SkipWithError("save failed");
  for (auto _ : state) {
    if (!planning::save_outline_workshop("book", data)) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_SaveOutlineWorkshopUnchanged)->Unit(benchmark::kMillisecond);

// A first save into an empty book: every file is written.
void BM_SaveOutlineWorkshopFresh(benchmark::State& state) {
  testing_support::TempHome home;
  json data = large_workshop();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string id = "book-" + std::to_string(round++);
    add_book(id);
    state.ResumeTiming();
    if (!planning::save_outline_workshop(id, data)) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_SaveOutlineWorkshopFresh)->Unit(benchmark::kMillisecond);

void BM_GetOutlineNodes5000(benchmark::State& state) {
  testing_support::TempHome home;
  if (!planning::create_schema()) state.SkipWithError("schema failed");
  {
    auto db = planning::open_database();
    (void)db->exec("BEGIN");
    auto stmt = planning::Statement::prepare(
        *db, "INSERT INTO outline_nodes (id, book_id, parent_id, title, content, chapter_id, sort_order, created_at, "
             "updated_at) VALUES (?, 'book', ?, ?, ?, NULL, ?, '2024-03-01T10:00:00+08:00', '2024-03-01T10:00:00+08:00')");
    for (int i = 0; i < 5000; ++i) {
      std::string id = "node-" + std::to_string(i);
      std::optional<std::string> parent;
      if (i % 10) parent = "node-" + std::to_string(i - i % 10);
      (void)planning::bind_all(*stmt, id, parent, "第" + std::to_string(i) + "节 标题",
                               std::string("本节的大纲内容，写明冲突、转折与伏笔。"), int64_t{5000 - i});
      (void)stmt->run();
      stmt->reset();
    }
    (void)db->exec("COMMIT");
  }
  for (auto _ : state) {
    // The answer's text as the front end receives it.
    auto nodes = planning::get_outline_nodes("book");
    if (!nodes) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(nodes);
  }
}
BENCHMARK(BM_GetOutlineNodes5000)->Unit(benchmark::kMillisecond);

}  // namespace
