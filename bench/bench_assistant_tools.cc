// Assistant tool figures: the outline context of a large workshop (target under 20 ms) and
// the get_plot_events tool over 1,000 events (target under 5 ms), text alone and with the read.
#include <benchmark/benchmark.h>

#include <string>

#include "app/setup_app.h"
#include "assistant/outline_context.h"
#include "assistant/plot_event_preview.h"
#include "assistant/tool_executor.h"
#include "bench/outline_workshop_sample.h"
#include "core/files.h"
#include "planning/outline_paths.h"
#include "planning/outline_save.h"
#include "shell/headless/headless_shell.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using core::json;

// 50 volumes, 500 entities and 100 plot events.
void BM_OutlineGetContext(benchmark::State& state) {
  testing_support::TempHome home;
  shell::HeadlessShell shell([](std::string_view, const std::string&) {});
  if (!app::setup_app(shell)) {
    state.SkipWithError("setup failed");
    return;
  }
  if (!planning::save_outline_workshop("book", bench_support::large_workshop())) {
    state.SkipWithError("save failed");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = assistant::outline_get_context(shell, "book");
    if (!text) {
      state.SkipWithError(text.error().c_str());
      break;
    }
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["context_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_OutlineGetContext)->Unit(benchmark::kMillisecond);

// 1,000 events, every fifth with a long content that is cut to its preview.
std::vector<json> thousand_events() {
  const std::string paragraph = "少年背着长剑走出山门，回头望了一眼云雾中的宗门，心中默念师父的嘱托。";
  std::vector<json> events;
  for (int i = 0; i < 1000; ++i) {
    std::string content = paragraph;
    if (i % 5 == 0)
      for (int k = 0; k < 10; ++k) content += paragraph;
    events.push_back({{"id", "e" + std::to_string(i)}, {"eventName", "事件" + std::to_string(i)},
                      {"timePosition", i * 1.5}, {"location", "京城"}, {"characters", "甲,乙"}, {"content", content}});
  }
  return events;
}

// The text alone.
void BM_PlotEventsPreview(benchmark::State& state) {
  const std::vector<json> events = thousand_events();
  for (auto _ : state) {
    auto text = assistant::format_plot_events(events);
    if (!text) {
      state.SkipWithError(text.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_PlotEventsPreview)->Unit(benchmark::kMillisecond);

// The whole tool call: reading outline/plot/events.json and building the text.
void BM_GetPlotEventsTool(benchmark::State& state) {
  testing_support::TempHome home;
  const fs::path file = planning::plot_events_path("book");
  fs::create_directories(file.parent_path());
  if (!core::write_file_atomic(file, json(thousand_events()).dump(2))) {
    state.SkipWithError("write failed");
    return;
  }
  assistant::ToolInvocation call;
  call.name = "get_plot_events";
  call.book_id = "book";
  for (auto _ : state) {
    auto text = assistant::execute_tool(call);
    if (!text) {
      state.SkipWithError(text.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_GetPlotEventsTool)->Unit(benchmark::kMillisecond);

}  // namespace
