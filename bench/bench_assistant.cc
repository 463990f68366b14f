// Assistant figures: parsing streamed answers (many small events, one 8 MB event), the time
// from the service's last byte to the turn's `message_end`, and the looks at the outline of a
// book with 500 outline files.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "app/setup_app.h"
#include "assistant/chat_events.h"
#include "assistant/chat_state.h"
#include "assistant/turn_changes.h"
#include "assistant/sse_parser.h"
#include "ipc/command_table.h"
#include "ipc/dispatcher.h"
#include "tests/support/fake_messages_service.h"
#include "tests/support/temp_home.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::FakeMessagesService;

struct NullSink : assistant::StreamSink {
  size_t bytes = 0;
  void text(std::string_view t) override { bytes += t.size(); }
  void tool_call(assistant::CompletedCall&&) override {}
};

void feed_in_pieces(assistant::StreamParser& parser, std::string_view body, size_t piece) {
  for (size_t at = 0; at < body.size(); at += piece) parser.feed(body.substr(at, piece));
  parser.finish();
}

// 20,000 text deltas of a few Chinese characters each, as a service streams them.
void BM_SseSmallEvents(benchmark::State& state) {
  std::string body;
  const char* words[] = {"他", "抬起头，", "看向远方的", "群山。", "风"};
  for (int i = 0; i < 20000; ++i)
    body += FakeMessagesService::sse(
        "content_block_delta",
        {{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", words[i % 5]}}}});
  auto scratch = assistant::make_stream_scratch();
  for (auto _ : state) {
    NullSink sink;
    assistant::TurnText turn;
    assistant::StreamParser parser(sink, turn, 3, std::chrono::seconds(30), scratch.get());
    feed_in_pieces(parser, body, 16384);
    benchmark::DoNotOptimize(sink.bytes);
  }
  state.SetItemsProcessed(state.iterations() * 20000);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
  state.counters["ns_per_event"] = benchmark::Counter(20000.0 * state.iterations(),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SseSmallEvents)->Unit(benchmark::kMillisecond);

// One event whose text is 8 MB, arriving in 16 KB pieces: the cost per byte stays that of
// small events (no rescanning of what is buffered).
void BM_SseOneLargeEvent(benchmark::State& state) {
  std::string text;
  while (text.size() < (8u << 20)) text += "夜色如墨，山风穿过松林。";
  std::string body = FakeMessagesService::sse(
      "content_block_delta",
      {{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}});
  auto scratch = assistant::make_stream_scratch();
  for (auto _ : state) {
    NullSink sink;
    assistant::TurnText turn;
    assistant::StreamParser parser(sink, turn, 3, std::chrono::seconds(30), scratch.get());
    feed_in_pieces(parser, body, 16384);
    if (sink.bytes != text.size()) state.SkipWithError("text lost");
    benchmark::DoNotOptimize(sink.bytes);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_SseOneLargeEvent)->Unit(benchmark::kMillisecond);

// A turn against the fake service: from the moment the service wrote its last byte to the
// moment `message_end` reached the shell.
void BM_LastByteToMessageEnd(benchmark::State& state) {
  testing_support::TempHome home;
  FakeMessagesService fake;
  std::mutex mutex;
  std::condition_variable ended;
  Clock::time_point end_at{};
  bool seen = false;
  shell::HeadlessShell shell([&](std::string_view event, const std::string& payload) {
    if (event == "chat-stream" && payload == R"({"type":"message_end"})") {
      std::lock_guard lock(mutex);
      end_at = Clock::now();
      seen = true;
      ended.notify_all();
    }
  });
  if (!app::setup_app(shell)) {
    state.SkipWithError("setup failed");
    return;
  }
  core::TaskPool tasks(2);
  ipc::Dispatcher dispatcher(ipc::Context{shell, tasks}, ipc::command_table());
  auto chat = shell.states().state<assistant::ChatState>();
  auto limits = chat->limits();
  limits.nudge_rounds = 0;
  chat->set_limits(limits);
  std::vector<std::string> deltas(200, "一段回答");
  fake.set_fallback(FakeMessagesService::text_answer(deltas));
  core::json args = {{"message", "写"},           {"bookId", ""},          {"apiKey", "tok"},
                     {"baseUrl", fake.base_url()}, {"model", "m"},          {"plotwickUserId", "u"},
                     {"plotwickModule", "m"},      {"plotwickOperationId", "o"}};
  for (auto _ : state) {
    {
      std::lock_guard lock(mutex);
      seen = false;
    }
    ipc::Invoke call{"chat_send_message", args, [](ipc::Answer) {}, {}};
    dispatcher.handle_invoke(std::move(call));
    std::unique_lock lock(mutex);
    ended.wait(lock, [&] { return seen; });
    lock.unlock();
    chat->wait_idle(std::chrono::seconds(10));
    auto latency = end_at - fake.last_byte_at();
    state.SetIterationTime(std::chrono::duration<double>(latency).count());
    // Keep the history small between iterations.
    ipc::Invoke clear{"chat_clear_history", core::json::object(), [](ipc::Answer) {}, {}};
    dispatcher.handle_invoke(std::move(clear));
    tasks.wait_idle(std::chrono::seconds(5));
  }
}
BENCHMARK(BM_LastByteToMessageEnd)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

// From chat_stop_generation to the turn's last `message_end` while the service sends nothing.
void BM_StopWhileServiceSilent(benchmark::State& state) {
  testing_support::TempHome home;
  FakeMessagesService fake;
  std::mutex mutex;
  std::condition_variable ended;
  int ends = 0;
  Clock::time_point end_at{};
  shell::HeadlessShell shell([&](std::string_view event, const std::string& payload) {
    if (event == "chat-stream" && payload == R"({"type":"message_end"})") {
      std::lock_guard lock(mutex);
      ++ends;
      end_at = Clock::now();
      ended.notify_all();
    }
  });
  if (!app::setup_app(shell)) {
    state.SkipWithError("setup failed");
    return;
  }
  core::TaskPool tasks(2);
  ipc::Dispatcher dispatcher(ipc::Context{shell, tasks}, ipc::command_table());
  auto chat = shell.states().state<assistant::ChatState>();
  testing_support::FakeReply mute;
  mute.hold_open = true;
  fake.set_fallback(mute);
  core::json args = {{"message", "写"},           {"bookId", ""},          {"apiKey", "tok"},
                     {"baseUrl", fake.base_url()}, {"model", "m"},          {"plotwickUserId", "u"},
                     {"plotwickModule", "m"},      {"plotwickOperationId", "o"}};
  for (auto _ : state) {
    size_t before = fake.request_count();
    {
      std::lock_guard lock(mutex);
      ends = 0;
    }
    dispatcher.handle_invoke(ipc::Invoke{"chat_send_message", args, [](ipc::Answer) {}, {}});
    while (fake.request_count() == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the service has been silent a while
    auto stop_at = Clock::now();
    dispatcher.handle_invoke(ipc::Invoke{"chat_stop_generation", core::json::object(), [](ipc::Answer) {}, {}});
    std::unique_lock lock(mutex);
    ended.wait(lock, [&] { return ends == 2; });
    state.SetIterationTime(std::chrono::duration<double>(end_at - stop_at).count());
    lock.unlock();
    chat->wait_idle(std::chrono::seconds(10));
    fake.release_held();
  }
}
BENCHMARK(BM_StopWhileServiceSilent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The looks at a book's outline folder (500 files) before and after each tool call that may
// write it, as undo takes them.
void BM_OutlineWatch500Files(benchmark::State& state) {
  testing_support::TempHome home;
  auto outline = home.data_root() / "books" / "bench" / "outline";
  std::string body;
  while (body.size() < 1500) body += "主角在雨夜离开青石镇，踏上寻找师门的路。";
  for (const char* name : {"type", "jiakong", "space", "time", "core_gimmick", "protagonist", "story_setting"})
    testing_support::write_file(outline / "basic" / (std::string(name) + ".md"), body);
  int made = 7;
  for (int i = 0; made < 500; ++i, ++made) {
    const char* kinds[] = {"detail", "structure/characters", "structure/factions", "structure/locations",
                           "structure/settings"};
    testing_support::write_file(outline / kinds[i % 5] / fmt::format("{:03}_条目.md", i), "---\nname: x\n---\n" + body);
  }
  assistant::TurnChanges turn("bench");
  for (auto _ : state) {
    auto watch = turn.begin();
    if (watch.before.entries.size() != 500) state.SkipWithError("wrong file count");
    turn.end(watch);
  }
}
BENCHMARK(BM_OutlineWatch500Files)->Unit(benchmark::kMillisecond);

// A tool call whose input has 100k, 300k and 1M keys, made into the page's event and the
// history's record form: the cost grows with the keys, not with their square.
void BM_ToolCallWithManyKeys(benchmark::State& state) {
  assistant::ToolCall call{"tu_1", "write_outline_file", core::json::object(), std::nullopt};
  for (int64_t i = 0; i < state.range(0); ++i) call.input[fmt::format("k{:07}", i)] = i;
  for (auto _ : state) {
    std::string payload = assistant::tool_call_payload(call);
    core::ojson record = assistant::to_json(call);
    benchmark::DoNotOptimize(payload.size());
    benchmark::DoNotOptimize(record.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ToolCallWithManyKeys)->Arg(100000)->Arg(300000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
