// Memory of a long chat session: the process's resident size after 200 messages on a book with
// a 5 MB outline (each turn writing one basic setting, so that every message keeps an undo
// level); while a service streams answer text, or one tool's input, without end for a while
// (60 s unless TANDREL_BENCH_STREAM_SECONDS says otherwise; the author sends again whenever a
// turn ends); the same endless text through the command driver (150 s unless
// TANDREL_BENCH_DRIVER_SECONDS says otherwise), measured on the driver's process; and a turn
// whose replies bring ten 5 MB tool inputs each. A stop while a huge tool input is read is
// timed up to the turn's end. Run each on its own (--benchmark_filter) so that the figures are
// the benchmark's alone.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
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

// Events go nowhere: the web view, not this process, would hold them. Errors and turn ends are
// counted, and the moment of the last end kept.
class DroppingShell : public shell::Shell {
 public:
  ~DroppingShell() override { states().clear(); }
  void emit(std::string_view, const std::string& payload) override {
    if (payload.starts_with(R"({"type":"error")")) ++errors;
    if (payload.starts_with(R"({"type":"tool_call")")) ++tool_calls;
    if (payload == R"({"type":"message_end"})") {
      last_end = Clock::now().time_since_epoch().count();
      ++ends;
    }
  }
  std::atomic<int> errors{0};
  std::atomic<int> tool_calls{0};
  std::atomic<int> ends{0};
  std::atomic<Clock::rep> last_end{0};
};

double rss_mb(const std::string& status = "/proc/self/status") {
  std::ifstream in(status);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmRSS:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

std::chrono::seconds window_from(const char* variable, int fallback) {
  const char* text = std::getenv(variable);
  return std::chrono::seconds(text ? std::atoi(text) : fallback);
}

// A messages service on 127.0.0.1 whose every reply is written by `next(offset)`, piece after
// piece, until it returns an empty piece (the reply ends) or the client goes away.
class GeneratedService {
 public:
  using Next = std::function<std::string(size_t call, size_t offset)>;
  explicit GeneratedService(Next next) : next_(std::move(next)) {
    server_.Post("/v1/messages", [this](const httplib::Request&, httplib::Response& res) {
      size_t call = requests++;
      res.set_chunked_content_provider("text/event-stream", [this, call](size_t offset, httplib::DataSink& sink) {
        std::string piece = next_(call, offset);
        if (piece.empty()) {
          sink.done();
          return true;
        }
        streamed += piece.size();
        return sink.write(piece.data(), piece.size());
      });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~GeneratedService() {
    server_.stop();
    thread_.join();
  }
  std::string base_url() const { return fmt::format("http://127.0.0.1:{}", port_); }
  std::atomic<uint64_t> streamed{0};
  std::atomic<size_t> requests{0};

 private:
  Next next_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

std::string sse(std::string_view name, const core::json& data) { return FakeMessagesService::sse(name, data); }

std::string tool_start(const std::string& id) {
  return sse("content_block_start", {{"type", "content_block_start"},
                                     {"index", 0},
                                     {"content_block", {{"type", "tool_use"}, {"id", id}, {"name", "write_outline_file"}}}});
}

std::string input_delta(const std::string& piece) {
  return sse("content_block_delta",
             {{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "input_json_delta"}, {"partial_json", piece}}}});
}

// About 64 KiB of the same event, for endless streams.
std::string repeated(const std::string& event) {
  std::string out;
  while (out.size() < (64u << 10)) out += event;
  return out;
}

const std::string kTextEvents = repeated(
    "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,"
    "\"delta\":{\"type\":\"text_delta\",\"text\":\"少年握紧手中的长剑，望向远处的高塔。\"}}\n\n");

// Samples a resident size every 50 ms from its making, keeping the first figure and the peak.
class PeakSampler {
 public:
  explicit PeakSampler(std::function<double()> read) : read_(std::move(read)), before_(read_()), peak_(before_) {
    thread_ = std::thread([this] {
      while (running_) {
        peak_ = std::max(peak_.load(), read_());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }
  double stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }
  // Stops, and writes the first figure, the peak and one read now as rss_{before,peak,after}_mb.
  void report(benchmark::State& state) {
    state.counters["rss_before_mb"] = before_;
    state.counters["rss_peak_mb"] = stop();
    state.counters["rss_after_mb"] = read_();
  }
  ~PeakSampler() { stop(); }

 private:
  std::function<double()> read_;
  double before_;
  std::atomic<double> peak_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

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

// The author sends again whenever a turn ends while the service streams every reply without
// end, for the window of TANDREL_BENCH_STREAM_SECONDS (60 s).
void rss_while_streaming(benchmark::State& state, GeneratedService::Next next) {
  testing_support::TempHome home;
  const auto window = window_from("TANDREL_BENCH_STREAM_SECONDS", 60);
  GeneratedService service(std::move(next));
  Session session;
  if (!session.start()) {
    state.SkipWithError("setup failed");
    return;
  }
  PeakSampler sampler([] { return rss_mb(); });
  int turns = 0;
  auto began = Clock::now();
  for (auto _ : state) {
    while (Clock::now() - began < window) {
      session.send(send_args(service.base_url(), "写下去", ""));
      ++turns;
    }
  }
  sampler.stop();
  double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  sampler.report(state);
  state.counters["streamed_mb"] = static_cast<double>(service.streamed.load()) / (1 << 20);
  state.counters["streamed_mb_per_s"] = static_cast<double>(service.streamed.load()) / (1 << 20) / seconds;
  state.counters["turns"] = turns;
  state.counters["errors"] = session.shell.errors.load();
}

void BM_RssWhileAnswerStreamsWithoutEnd(benchmark::State& state) {
  rss_while_streaming(state, [](size_t, size_t) { return kTextEvents; });
}
BENCHMARK(BM_RssWhileAnswerStreamsWithoutEnd)->Iterations(1)->Unit(benchmark::kSecond);

void BM_RssWhileToolInputStreamsWithoutEnd(benchmark::State& state) {
  // One tool call whose input never ends: each event complete, each adding to the input.
  const std::string start = tool_start("toolu_endless") + input_delta(R"({"content":")");
  const std::string more = repeated(input_delta("少年握紧手中的长剑，望向远处的高塔。"));
  rss_while_streaming(state, [&](size_t, size_t offset) { return offset == 0 ? start : more; });
}
BENCHMARK(BM_RssWhileToolInputStreamsWithoutEnd)->Iterations(1)->Unit(benchmark::kSecond);

void BM_RssAfterFourRepliesOfTenLargeToolInputs(benchmark::State& state) {
  testing_support::TempHome home;
  // Every reply: ten calls, each input 5 MB of text; four replies are offered.
  std::string content;
  while (content.size() < (5u << 20)) content += "主角在雨夜离开青石镇，踏上寻找师门的路。";
  const std::string input_event = input_delta(R"({"filename":"type","content":")" + content + R"("})");
  content = std::string();
  const std::string call_start = tool_start("toolu_large");
  const std::string call_stop = sse("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}});
  const size_t one = call_start.size() + input_event.size() + call_stop.size();
  GeneratedService service([&](size_t call, size_t offset) -> std::string {
    if (call >= 4) return std::string();
    // Pieces in turn: a call's start, its input, its end, ten times; then the message's end.
    size_t index = offset / one, within = offset % one;
    if (index >= 10) return offset == 10 * one ? sse("message_stop", {{"type", "message_stop"}}) : std::string();
    if (within == 0) return call_start;
    return within == call_start.size() ? input_event : call_stop;
  });
  Session session;
  if (!session.start()) {
    state.SkipWithError("setup failed");
    return;
  }
  PeakSampler sampler([] { return rss_mb(); });
  for (auto _ : state) session.send(send_args(service.base_url(), "把十个设定都写一遍", "bench"));
  sampler.stop();
  size_t kept = 0;
  {
    std::lock_guard lock(session.chat->api_messages_mutex);
    for (const auto& m : session.chat->api_messages) kept += core::to_compact(m).size();
  }
  sampler.report(state);
  state.counters["requests"] = static_cast<double>(service.requests.load());
  state.counters["tool_calls"] = session.shell.tool_calls.load();
  state.counters["errors"] = session.shell.errors.load();
  state.counters["kept_history_mb"] = static_cast<double>(kept) / (1 << 20);
}
BENCHMARK(BM_RssAfterFourRepliesOfTenLargeToolInputs)->Iterations(1)->Unit(benchmark::kSecond);

// The command driver as an author's script would run it: a message sent whenever a turn ends,
// the service streaming text without end; the driver's resident size is sampled.
void BM_DriverRssWhileAnswerStreamsWithoutEnd(benchmark::State& state) {
  testing_support::TempHome home;
  const auto window = window_from("TANDREL_BENCH_DRIVER_SECONDS", 150);
  GeneratedService service([&](size_t, size_t) { return kTextEvents; });
  int to_driver[2], from_driver[2];
  if (::pipe(to_driver) != 0 || ::pipe(from_driver) != 0) {
    state.SkipWithError("pipe failed");
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_driver[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_driver[1], 1);
  posix_spawn_file_actions_addclose(&actions, to_driver[1]);
  posix_spawn_file_actions_addclose(&actions, from_driver[0]);
  char* argv[] = {const_cast<char*>(TANDREL_INVOKE_PATH), nullptr};
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, TANDREL_INVOKE_PATH, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_driver[0]);
  ::close(from_driver[1]);
  if (spawned != 0) {
    state.SkipWithError("the driver did not start");
    return;
  }
  const std::string status = fmt::format("/proc/{}/status", pid);
  const std::string send_line =
      R"({"cmd":"chat_send_message","args":)" + core::to_compact(send_args(service.base_url(), "写下去", "")) + "}\n";
  auto write_all = [&](const std::string& text) {
    for (size_t at = 0; at < text.size();) {
      ssize_t n = ::write(to_driver[1], text.data() + at, text.size() - at);
      if (n <= 0) return;
      at += static_cast<size_t>(n);
    }
  };
  PeakSampler sampler([&] { return rss_mb(status); });
  const std::string end_line = R"({"event":"chat-stream","payload":{"type":"message_end"}})";
  int turns = 0;
  uint64_t printed = 0;
  auto began = Clock::now();
  for (auto _ : state) {
    write_all(send_line);
    std::string line;
    char buffer[1 << 16];
    bool done = false;
    while (!done) {
      ssize_t n = ::read(from_driver[0], buffer, sizeof buffer);
      if (n <= 0) break;
      printed += static_cast<uint64_t>(n);
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] != '\n') {
          if (line.size() < end_line.size() + 1) line += buffer[i];
          continue;
        }
        if (line == end_line) {
          ++turns;
          if (Clock::now() - began >= window) {
            done = true;
            break;
          }
          write_all(send_line);
        }
        line.clear();
      }
    }
  }
  double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  double last = rss_mb(status);
  double peak = sampler.stop();
  ::kill(pid, SIGTERM);
  ::close(to_driver[1]);
  std::thread drain([&] {
    char buffer[1 << 16];
    while (::read(from_driver[0], buffer, sizeof buffer) > 0) {
    }
  });
  ::waitpid(pid, nullptr, 0);
  drain.join();
  ::close(from_driver[0]);
  state.counters["driver_rss_peak_mb"] = peak;
  state.counters["driver_rss_at_end_mb"] = last;
  state.counters["printed_mb"] = static_cast<double>(printed) / (1 << 20);
  state.counters["seconds"] = seconds;
  state.counters["turns"] = turns;
}
BENCHMARK(BM_DriverRssWhileAnswerStreamsWithoutEnd)->Iterations(1)->Unit(benchmark::kSecond);

// From a stop, given while a tool input of many keys is being read, to the turn's end.
void BM_StopWhileAHugeToolInputIsRead(benchmark::State& state) {
  testing_support::TempHome home;
  const int keys = static_cast<int>(state.range(0));
  std::string input = R"({"filename":"type","content":"玄幻")";
  for (int i = 0; i < keys; ++i) input += fmt::format(R"(,"k{:07}":{})", i, i);
  input += "}";
  std::vector<std::string> pieces = {tool_start("toolu_many")};
  for (size_t at = 0; at < input.size(); at += 1 << 20) pieces.push_back(input_delta(input.substr(at, 1 << 20)));
  pieces.push_back(sse("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}}));
  input = std::string();
  std::atomic<bool> sent{false};
  GeneratedService service([&](size_t, size_t offset) -> std::string {
    size_t at = 0;
    for (const auto& p : pieces) {
      if (at == offset) return p;
      at += p.size();
    }
    sent = true;  // all of it written: now hold the reply open
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return std::string(" ");  // not an event; keeps the connection busy
  });
  Session session;
  if (!session.start()) {
    state.SkipWithError("setup failed");
    return;
  }
  auto limits = session.chat->limits();
  limits.max_call_input_bytes = limits.max_reply_input_bytes = limits.max_turn_input_bytes = size_t{256} << 20;
  session.chat->set_limits(limits);
  double worst = 0;
  for (auto _ : state) {
    sent = false;
    int ends = session.shell.ends.load();
    session.dispatcher->handle_invoke(
        ipc::Invoke{"chat_send_message", send_args(service.base_url(), "写", ""), [](ipc::Answer) {}, {}});
    while (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The last pieces arrive and reading begins; it takes seconds for a million keys.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto stop_at = Clock::now();
    session.dispatcher->handle_invoke(ipc::Invoke{"chat_stop_generation", core::json::object(), [](ipc::Answer) {}, {}});
    while (session.shell.ends.load() < ends + 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    double took = std::chrono::duration<double>(Clock::time_point(Clock::duration(session.shell.last_end.load())) - stop_at).count();
    worst = std::max(worst, took);
    session.tasks.wait_idle(std::chrono::seconds(30));
    session.chat->wait_idle(std::chrono::seconds(600));
  }
  state.counters["stop_to_end_worst_s"] = worst;
  state.counters["tool_calls_shown"] = session.shell.tool_calls.load();
}
BENCHMARK(BM_StopWhileAHugeToolInputIsRead)->Arg(300000)->Arg(1000000)->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace
