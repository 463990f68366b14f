// Streaming figures of the AI-skill relay: a reply of a million one-byte chunks, a request of
// many headers, turning a 10 MB streamed reply
// from a loopback server into chunk events (bytes per second), and a terminal session's
// latency from the shell's write to the emitted output event (median and 90th percentile).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_raw_peer.h"
#include "tests/support/temp_home.h"
#include "aiskill/relay.h"
#include "terminals/running.h"
#include "terminals/session.h"

namespace {

// Counts what the relay emits, as cheaply as a shell can.
class CountingShell : public shell::Shell {
 public:
  void emit(std::string_view event, const std::string& payload) override {
    if (event == "aiskill-stream-chunk") bytes += payload.size();
    if (event == "aiskill-stream-done") done = true;
  }
  size_t bytes = 0;
  bool done = false;
};

// Counts the chunk events the relay emits.
class EventCountingShell : public shell::Shell {
 public:
  void emit(std::string_view event, const std::string&) override {
    if (event == "aiskill-stream-chunk") ++events;
    if (event == "aiskill-stream-done") done = true;
  }
  size_t events = 0;
  bool done = false;
};

std::string reply_body(size_t size) {
  // Server-sent events of mixed Chinese and ASCII text, as a model's answer arrives.
  const std::string event = "data: {\"type\":\"delta\",\"text\":\"少年握紧手中的长剑，望向远处 the tower\"}\n\n";
  std::string body;
  body.reserve(size + event.size());
  while (body.size() < size) body += event;
  body.resize(size);
  return body;
}

void BM_RelayStream10MB(benchmark::State& state) {
  const std::string body = reply_body(10u << 20);
  httplib::Server server;
  server.Post("/stream", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [&](size_t offset, httplib::DataSink& sink) {
      size_t piece = std::min<size_t>(64 << 10, body.size() - offset);
      sink.write(body.data() + offset, piece);
      if (offset + piece == body.size()) sink.done();
      return true;
    });
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/stream";

  std::atomic<bool> cancel{false};  // as the command passes it, which drives the transfer itself
  for (auto _ : state) {
    CountingShell shell;
    auto st = aiskill::aiskill_http_post_stream(shell, url, {}, "{}", "bench", &cancel);
    if (!st || !shell.done || shell.bytes < body.size()) {
      state.SkipWithError("stream failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
  server.stop();
  thread.join();
}
BENCHMARK(BM_RelayStream10MB)->UseRealTime()->Unit(benchmark::kMillisecond);

// A reply of 1,000,000 one-byte chunks, as a peer that flushes every byte sends it: the events
// the relay emits for it (one per chunk before they were gathered).
void BM_RelayOneByteChunks(benchmark::State& state) {
  const size_t chunks = 1000000;
  std::string wire = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (size_t i = 0; i < chunks; ++i) wire += std::string("1\r\n") + static_cast<char>('a' + i % 26) + "\r\n";
  wire += "0\r\n\r\n";
  testing_support::LoopbackRawPeer peer([&wire](int fd) { testing_support::send_all(fd, wire); });
  std::atomic<bool> cancel{false};
  size_t events = 0;
  for (auto _ : state) {
    EventCountingShell shell;
    auto st = aiskill::aiskill_http_post_stream(shell, peer.url(), {}, "{}", "bench", &cancel);
    if (!st || !shell.done) {
      state.SkipWithError("stream failed");
      break;
    }
    events = shell.events;
  }
  state.counters["chunk_events"] = static_cast<double>(events);
}
BENCHMARK(BM_RelayOneByteChunks)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A request with this many headers (each its own name): sent, or refused when they are more
// than a request head can carry (counter "refused").
void BM_RelayManyHeaders(benchmark::State& state) {
  testing_support::LoopbackRawPeer peer(
      [](int fd) { testing_support::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"); });
  aiskill::HeaderMap headers;
  for (int64_t i = 0; i < state.range(0); ++i) headers.emplace("X-H" + std::to_string(i), "v");
  bool refused = false;
  for (auto _ : state) {
    auto reply = aiskill::aiskill_http_post_non_streaming(peer.url(), headers, "{}");
    refused = !reply;
    if (reply && (*reply)["status"] != 200) {
      state.SkipWithError("unexpected status");
      break;
    }
  }
  state.counters["refused"] = refused ? 1 : 0;
}
BENCHMARK(BM_RelayManyHeaders)->Arg(60000)->Arg(1000000)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Receives terminal output: the shell prints the wall-clock time of each write, and the time of
// the event's arrival is taken against it.
class LatencyShell : public shell::Shell {
 public:
  void emit(std::string_view event, const std::string& payload) override {
    if (event != "terminal-output") return;
    auto now = std::chrono::duration<double, std::micro>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::lock_guard lock(mutex_);
    text_ += core::json::parse(payload).get<std::string>();
    size_t end;
    while ((end = text_.find('\n')) != std::string::npos) {
      std::string line = text_.substr(0, end);
      text_.erase(0, end + 1);
      size_t at = line.find("T=");
      if (at == std::string::npos) continue;
      // $EPOCHREALTIME: seconds with a six-digit fraction.
      double written = std::strtod(line.c_str() + at + 2, nullptr) * 1e6;
      latencies_us.push_back(now - written);
      arrived_.notify_all();
    }
  }
  bool wait_for(size_t count) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return latencies_us.size() >= count; });
  }
  std::vector<double> latencies_us;

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::string text_;
};

void BM_TerminalOutputLatency(benchmark::State& state) {
  testing_support::TempHome home;
  LatencyShell shell;
  shell.states().manage(std::make_shared<terminals::TerminalRunning>());
  shell.states().manage(std::make_shared<terminals::TerminalState>());
  auto script = home.home() / "echo-time.sh";
  testing_support::write_file(script, "while IFS= read -r line; do printf 'T=%s\\n' \"$EPOCHREALTIME\"; done\nexit\n");
  auto claim = terminals::claim_terminal(shell);
  terminals::SessionStart start;
  start.rows = 24;
  start.cols = 80;
  start.work_dir = home.home().string();
  start.init_script = script.string();
  if (!claim || !terminals::start_pty_session(shell, *claim, start)) {
    state.SkipWithError("session did not start");
    return;
  }
  size_t samples = 0;
  for (auto _ : state) {
    if (!terminals::write_terminal(shell, {"\n"}) || !shell.wait_for(++samples)) {
      state.SkipWithError("no output");
      break;
    }
  }
  (void)terminals::stop_terminal(shell);
  auto latencies = shell.latencies_us;
  if (latencies.empty()) return;
  std::sort(latencies.begin(), latencies.end());
  state.counters["median_ms"] = latencies[latencies.size() / 2] / 1000.0;
  state.counters["p90_ms"] = latencies[latencies.size() * 9 / 10] / 1000.0;
  shell.states().clear();
}
BENCHMARK(BM_TerminalOutputLatency)->Iterations(500)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
