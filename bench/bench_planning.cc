// Story planning figures: loading and saving a large outline workshop, listing a book's
// outline nodes (target: 5,000 nodes under 20 ms), and listing 50 characters whose avatars
// were stored as picked, however large (target: under 256 KB and 50 ms).
#include <benchmark/benchmark.h>

#include <string>

#include "core/files.h"
#include "core/ids.h"
#include "planning/avatar_files.h"
#include "planning/characters.h"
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

// 50 characters: 45 with a 40 MB avatar file each (hard links of one file, as stored before
// pictures were scaled), 5 with a 1 MB picture stored inline; half of them with thumbnails.
// Listed as found, and after the background pass the window runs at start.
void BM_GetCharactersWithLargeAvatars(benchmark::State& state) {
  testing_support::TempHome home;
  if (!planning::create_schema()) state.SkipWithError("schema failed");
  const auto avatars = home.data_root() / "avatars";
  std::filesystem::create_directories(avatars);
  std::string big(40 * 1024 * 1024, 'x');
  big.replace(0, 3, "\xFF\xD8\xFF");
  (void)core::write_file_atomic(avatars / "picked.jpg", big);
  const std::string inline_url = "data:image/jpeg;base64," + core::base64_encode(big.substr(0, 1024 * 1024));
  for (int i = 0; i < 50; ++i) {
    planning::CreateCharacterRequest c;
    c.book_id = "book";
    c.name = "角色" + std::to_string(i);
    if (i >= 45) c.avatar = inline_url;
    auto row = planning::create_character(std::move(c));
    if (!row) {
      state.SkipWithError("create failed");
      return;
    }
    const std::string id = (*row)["id"].get<std::string>();
    if (i < 45) {
      std::error_code ec;
      std::filesystem::create_hard_link(avatars / "picked.jpg", avatars / planning::avatar_file_name(id), ec);
      planning::UpdateCharacterRequest u;
      u.avatar = "avatars/" + planning::avatar_file_name(id);
      (void)planning::update_character(id, std::move(u));
    }
    if (i % 2 == 0) (void)core::write_file_atomic(planning::avatar_thumb_path(id), std::string(6000, 't'));
  }
  // As the window finds them after the pass at start (which moves long inline pictures to files).
  if (state.range(0) == 1) planning::refresh_avatar_thumbnails();
  size_t bytes = 0;
  for (auto _ : state) {
    auto list = planning::get_characters("book");
    if (!list) state.SkipWithError("list failed");
    bytes = core::to_compact(*list).size();
  }
  state.counters["answer_KiB"] = double(bytes) / 1024;
}
BENCHMARK(BM_GetCharactersWithLargeAvatars)->Arg(0)->Arg(1)->ArgName("after_pass")->Unit(benchmark::kMillisecond);

}  // namespace
