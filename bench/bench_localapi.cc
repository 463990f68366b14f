// Local API figures: requests per second and median latency over one keep-alive connection
// (health check, and the book list of a settled 100-book library and right after one of its
// books changed), and the book-list route alone.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/sample_books.h"
#include "tests/support/temp_home.h"
#include "localapi/router.h"
#include "localapi/start.h"
#include "tests/support/loopback_socket.h"

namespace {

using Clock = std::chrono::steady_clock;

// One keep-alive connection that sends a fixed request and reads Content-Length framed replies.
class KeepAliveClient {
 public:
  explicit KeepAliveClient(uint16_t port) {
    auto socket = testing_support::connect_loopback(port);
    fd_ = socket.fd;
    ok_ = socket.connected;
  }
  ~KeepAliveClient() { ::close(fd_); }
  bool ok() const { return ok_; }

  // Sends the request and answers the reply's status (0 on a broken connection).
  int round_trip(const std::string& request) {
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return 0;
    size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return 0;
    int status = std::atoi(buffer_.c_str() + 9);
    size_t at = buffer_.find("Content-Length: ");
    size_t length = at < head_end ? std::strtoul(buffer_.c_str() + at + 16, nullptr, 10) : 0;
    size_t total = head_end + 4 + length;
    while (buffer_.size() < total)
      if (!fill()) return 0;
    buffer_.erase(0, total);
    return status;
  }

 private:
  bool fill() {
    char block[65536];
    ssize_t n = ::recv(fd_, block, sizeof block, 0);
    if (n <= 0) return false;
    buffer_.append(block, static_cast<size_t>(n));
    return true;
  }
  int fd_ = -1;
  bool ok_ = false;
  std::string buffer_;
};

std::shared_ptr<localapi::LocalApi> start_api(const testing_support::TempHome& home) {
  std::filesystem::create_directories(home.data_root());
  std::FILE* log = std::tmpfile();
  auto server = localapi::start_local_api({0, 0}, log);
  std::fclose(log);
  return server;
}

// A library of state.range(0) books served by a local API, and one keep-alive connection to it.
struct ServedLibrary {
  testing_support::TempHome home;
  std::shared_ptr<localapi::LocalApi> server;
  std::unique_ptr<KeepAliveClient> client;
  std::string request;
  bool ask() { return client->round_trip(request) == 200; }
};

// None (and the state marked skipped) when the library or the server could not be set up.
std::unique_ptr<ServedLibrary> serve_library(benchmark::State& state, const std::string& target) {
  auto served = std::make_unique<ServedLibrary>();
  if (!bench_support::write_sample_books(static_cast<int>(state.range(0)))) {
    state.SkipWithError("books could not be written");
    return nullptr;
  }
  served->server = start_api(served->home);
  if (!served->server) {
    state.SkipWithError("local API did not start");
    return nullptr;
  }
  std::string token = testing_support::read_file(served->home.data_root() / ".server-token");
  served->request = fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\n\r\n", target,
                                served->server->port, token);
  served->client = std::make_unique<KeepAliveClient>(served->server->port);
  return served;
}

// The book list reads a book.json again on every request until it has been unchanged for a
// while (its times tick coarsely): past this, freshly written books count as settled.
void wait_until_books_settle() { std::this_thread::sleep_for(std::chrono::milliseconds(2100)); }

void report_latencies(benchmark::State& state, std::vector<double>& latencies_ms) {
  if (latencies_ms.empty()) return;
  std::nth_element(latencies_ms.begin(), latencies_ms.begin() + latencies_ms.size() / 2, latencies_ms.end());
  state.counters["median_ms"] = latencies_ms[latencies_ms.size() / 2];
  state.counters["requests"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void run_requests(benchmark::State& state, const std::string& target, bool settled) {
  auto served = serve_library(state, target);
  if (!served) return;
  if (settled) {
    wait_until_books_settle();
    if (!served->ask()) {
      state.SkipWithError("request failed");
      return;
    }
  }
  std::vector<double> latencies;
  latencies.reserve(1 << 16);
  for (auto _ : state) {
    auto start = Clock::now();
    if (!served->ask()) {
      state.SkipWithError("request failed");
      break;
    }
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  report_latencies(state, latencies);
}

void BM_ApiHealthKeepAlive(benchmark::State& state) { run_requests(state, "/api/health", false); }
BENCHMARK(BM_ApiHealthKeepAlive)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The book list of a library that has settled: nothing is read again.
void BM_ApiBooksKeepAlive(benchmark::State& state) { run_requests(state, "/api/books", true); }
BENCHMARK(BM_ApiBooksKeepAlive)->Arg(100)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The first book list after one book.json of a settled library was written again: the request
// that notices the change and reads that book anew.
void BM_ApiBooksAfterChange(benchmark::State& state) {
  auto served = serve_library(state, "/api/books");
  if (!served) return;
  wait_until_books_settle();
  std::vector<double> latencies;
  for (auto _ : state) {
    if (!bench_support::write_sample_books(1)) {
      state.SkipWithError("book could not be written");
      break;
    }
    auto start = Clock::now();
    bool answered = served->ask();
    std::chrono::duration<double> took = Clock::now() - start;
    if (!answered) {
      state.SkipWithError("request failed");
      break;
    }
    state.SetIterationTime(took.count());
    latencies.push_back(took.count() * 1000);
  }
  report_latencies(state, latencies);
}
BENCHMARK(BM_ApiBooksAfterChange)->Arg(100)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The book list route alone, as the serving thread runs it, without the connection around it.
void BM_ApiBooksRoute(benchmark::State& state) {
  testing_support::TempHome home;
  if (!bench_support::write_sample_books(static_cast<int>(state.range(0)))) {
    state.SkipWithError("books could not be written");
    return;
  }
  wait_until_books_settle();
  localapi::ApiContext context;
  context.access = {4321, "token"};
  localapi::ApiRequest request;
  request.method = "GET";
  request.target = "/api/books";
  request.hosts = {"127.0.0.1:4321"};
  request.authorization = "Bearer token";
  for (auto _ : state) {
    auto reply = localapi::handle_api_request(request, context);
    if (reply.status != 200) {
      state.SkipWithError("route failed");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_ApiBooksRoute)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
