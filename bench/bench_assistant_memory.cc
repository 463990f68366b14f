// Memory of a long chat session: the process's resident size after 200 messages on a book with
// a 5 MB outline (each turn writing one basic setting, so that every message keeps an undo
// level), and while a service streams answer text without end for a while (60 s unless
// TANDREL_BENCH_STREAM_SECONDS says otherwise; the author sends again whenever a turn ends).
// Run each on its own (--benchmark_filter) so that the figures are the benchmark's alone.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "app/setup_app.h"
#include "assistant/chat_state.h"
#include "ipc/command_table.h"
#include "ipc/dispatcher.h"
#include "tests/support/fake_messages_service.h"
#include "tests/support/temp_home.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::FakeMessagesService;

// Events go nowhere: the web view, not this process, would hold them.
class DroppingShell : public shell::Shell {
 public:
  ~DroppingShell() override { states().clear(); }
  void emit(std::string_view, const std::string&) override {}
};

double rss_mb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmRSS:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

core::json send_args(const std::string& base_url, const std::string& message, const std::string& book) {
  return {{"message", message}, {"bookId", book},      {"apiKey", "tok"},         {"baseUrl", base_url},
          {"model", "m"},       {"plotwickUserId", "u"}, {"plotwickModule", "m"}, {"plotwickOperationId", "o"}};
}

struct Session {
  DroppingShell shell;
  core::TaskPool tasks{2};
  std::unique_ptr<ipc::Dispatcher> dispatcher;
  std::shared_ptr<assistant::ChatState> chat;

  bool start() {
    if (!app::setup_app(shell)) return false;
    dispatcher = std::make_unique<ipc::Dispatcher>(ipc::Context{shell, tasks}, ipc::command_table());
    chat = shell.states().state<assistant::ChatState>();
    auto limits = chat->limits();
    limits.nudge_rounds = 0;
    chat->set_limits(limits);
    return true;
  }
  // Sends and waits until the turn is over.
  void send(const core::json& args) {
    dispatcher->handle_invoke(ipc::Invoke{"chat_send_message", args, [](ipc::Answer) {}, {}});
    tasks.wait_idle(std::chrono::seconds(30));
    chat->wait_idle(std::chrono::seconds(600));
  }
};

void BM_RssAfter200MessagesWith5MBOutline(benchmark::State& state) {
  testing_support::TempHome home;
  FakeMessagesService fake;
  auto outline = home.data_root() / "books" / "bench" / "outline";
  std::string body;
  while (body.size() < 100 * 1024) body += "主角在雨夜离开青石镇，踏上寻找师门的路。";
  for (int i = 0; i < 50; ++i) testing_support::write_file(outline / "detail" / fmt::format("{:02}_卷.md", i), body);
  testing_support::write_file(outline / "basic" / "type.md", "都市");
  Session session;
  if (!session.start()) {
    state.SkipWithError("setup failed");
    return;
  }
  std::string answer;
  while (answer.size() < 2000) answer += "好的，已经按你的要求改好了设定。";
  double before = rss_mb();
  for (auto _ : state) {
    for (int i = 0; i < 200; ++i) {
      fake.push(FakeMessagesService::tool_answer(
          "toolu_1", "write_outline_file", {fmt::format(R"({{"filename":"type","content":"第{}轮的类型"}})", i)}));
      fake.push(FakeMessagesService::text_answer({answer}));
      session.send(send_args(fake.base_url(), fmt::format("第{}条消息：把类型改一下", i), "bench"));
    }
  }
  state.counters["rss_before_mb"] = before;
  state.counters["rss_after_mb"] = rss_mb();
  std::lock_guard lock(session.chat->outline_snapshots_mutex);
  state.counters["undo_levels"] = static_cast<double>(session.chat->outline_snapshots.size());
}
BENCHMARK(BM_RssAfter200MessagesWith5MBOutline)->Iterations(1)->Unit(benchmark::kSecond);

void BM_RssWhileAnswerStreamsWithoutEnd(benchmark::State& state) {
  testing_support::TempHome home;
  const char* seconds_text = std::getenv("TANDREL_BENCH_STREAM_SECONDS");
  const auto window = std::chrono::seconds(seconds_text ? std::atoi(seconds_text) : 60);
  std::string piece;
  const std::string event =
      "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,"
      "\"delta\":{\"type\":\"text_delta\",\"text\":\"少年握紧手中的长剑，望向远处的高塔。\"}}\n\n";
  while (piece.size() < (64u << 10)) piece += event;
  std::atomic<uint64_t> streamed{0};
  httplib::Server server;
  server.Post("/v1/messages", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [&](size_t, httplib::DataSink& sink) {
      streamed += piece.size();
      return sink.write(piece.data(), piece.size());
    });
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Session session;
  if (!session.start()) {
    state.SkipWithError("setup failed");
    server.stop();
    thread.join();
    return;
  }
  const std::string base = fmt::format("http://127.0.0.1:{}", port);
  double before = rss_mb();
  double peak = before;
  int turns = 0;
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling) {
      peak = std::max(peak, rss_mb());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  auto start = Clock::now();
  for (auto _ : state) {
    while (Clock::now() - start < window) {
      session.send(send_args(base, "写下去", ""));
      ++turns;
    }
  }
  sampling = false;
  sampler.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  state.counters["rss_before_mb"] = before;
  state.counters["rss_peak_mb"] = peak;
  state.counters["rss_after_mb"] = rss_mb();
  state.counters["streamed_mb_per_s"] = static_cast<double>(streamed.load()) / (1 << 20) / seconds;
  state.counters["turns"] = turns;
  server.stop();
  thread.join();
}
BENCHMARK(BM_RssWhileAnswerStreamsWithoutEnd)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
