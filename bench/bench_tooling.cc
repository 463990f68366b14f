// Agent-tooling figures: requests per second and median latency of the local API over one
// keep-alive connection (health check, and the book list of a 100-book library), and the
// overhead of the one-shot runner for a command that does nothing.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/sample_books.h"
#include "tests/support/temp_home.h"
#include "tooling/api_router.h"
#include "tooling/api_start.h"
#include "tooling/pty_runner.h"

namespace {

using Clock = std::chrono::steady_clock;

// One keep-alive connection that sends a fixed request and reads Content-Length framed replies.
class KeepAliveClient {
 public:
  // Connects to the loopback address on the given port, and ok_ records whether that worked.
  // TCP_NODELAY stops small requests from being held back waiting for earlier ones to be
  // acknowledged, which would inflate every timed round trip.
  explicit KeepAliveClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  // Closes the descriptor whether or not connect succeeded.
  ~KeepAliveClient() { ::close(fd_); }
  bool ok() const { return ok_; }

  // Sends the request and answers the reply's status (0 on a broken connection).
  int round_trip(const std::string& request) {
    // A short send counts as a broken connection. MSG_NOSIGNAL makes sending to a closed peer
    // return an error instead of raising SIGPIPE.
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return 0;
    size_t head_end;
    // Bytes left in buffer_ by an earlier read may already hold this head, so the buffer is
    // searched before each new recv.
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return 0;
    // Offset 9 skips "HTTP/1.1 " at the start of the buffer: "HTTP/1.1 200 OK" gives 200.
    int status = std::atoi(buffer_.c_str() + 9);
    size_t at = buffer_.find("Content-Length: ");
    // The length counts only if the header appears inside this head, matched with exact case and
    // one space. Otherwise the body is taken as empty.
    size_t length = at < head_end ? std::strtoul(buffer_.c_str() + at + 16, nullptr, 10) : 0;
    // For example, a head ending at 100 with Content-Length 15 makes this reply 119 bytes.
    size_t total = head_end + 4 + length;
    while (buffer_.size() < total)
      if (!fill()) return 0;
    // Only this reply is erased, so bytes of a following reply stay in the buffer.
    buffer_.erase(0, total);
    return status;
  }

 private:
  bool fill() {
    char block[65536];
    ssize_t n = ::recv(fd_, block, sizeof block, 0);
    // Zero (the peer closed) and negative (an error) both end the round trip as broken.
    if (n <= 0) return false;
    buffer_.append(block, static_cast<size_t>(n));
    return true;
  }
  int fd_ = -1;
  bool ok_ = false;
  std::string buffer_;
};

std::shared_ptr<tooling::LocalApi> start_api(const testing_support::TempHome& home) {
  // The data root is created before the server starts.
  std::filesystem::create_directories(home.data_root());
  std::FILE* log = std::tmpfile();
  auto server = tooling::start_local_api({0, 0}, log);
  std::fclose(log);
  return server;
}

// Takes the book count from range(0) and builds an authorized keep-alive request with the token
// the server left in the data root. Each iteration times one full round trip, and the first
// non-200 reply stops the run.
void run_requests(benchmark::State& state, const std::string& target) {
  testing_support::TempHome home;
  if (!bench_support::write_sample_books(static_cast<int>(state.range(0)))) {
    state.SkipWithError("books could not be written");
    return;
  }
  auto server = start_api(home);
  if (!server) {
    state.SkipWithError("local API did not start");
    return;
  }
  std::string token = testing_support::read_file(home.data_root() / ".server-token");
  std::string request = fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\n\r\n", target,
                                    server->port, token);
  KeepAliveClient client(server->port);
  std::vector<double> latencies;
  // Reserving 65536 entries keeps reallocation out of most timed iterations.
  latencies.reserve(1 << 16);
  for (auto _ : state) {
    auto start = Clock::now();
    if (client.round_trip(request) != 200) {
      state.SkipWithError("request failed");
      break;
    }
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  if (latencies.empty()) return;
  // A partial sort finds the middle element. With an even count it takes the upper middle: with 4
  // latencies it takes index 2.
  std::nth_element(latencies.begin(), latencies.begin() + latencies.size() / 2, latencies.end());
  state.counters["median_ms"] = latencies[latencies.size() / 2];
  // kIsRate divides the iteration count by elapsed time, giving requests per second.
  state.counters["requests"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ApiHealthKeepAlive(benchmark::State& state) { run_requests(state, "/api/health"); }
BENCHMARK(BM_ApiHealthKeepAlive)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ApiBooksKeepAlive(benchmark::State& state) { run_requests(state, "/api/books"); }
BENCHMARK(BM_ApiBooksKeepAlive)->Arg(100)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The book list route alone, as the serving thread runs it, without the connection around it.
void BM_ApiBooksRoute(benchmark::State& state) {
  testing_support::TempHome home;
  if (!bench_support::write_sample_books(static_cast<int>(state.range(0)))) {
    state.SkipWithError("books could not be written");
    return;
  }
  // The wait happens before the timed loop, so it is not measured.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // until the files count as settled
  tooling::ApiContext context;
  // The port and token here match the request's host and bearer value below, so the request passes
  // the route's checks.
  context.access = {4321, "token"};
  tooling::ApiRequest request;
  request.method = "GET";
  request.target = "/api/books";
  request.hosts = {"127.0.0.1:4321"};
  request.authorization = "Bearer token";
  for (auto _ : state) {
    auto reply = tooling::handle_api_request(request, context);
    if (reply.status != 200) {
      state.SkipWithError("route failed");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_ApiBooksRoute)->Arg(100)->Unit(benchmark::kMicrosecond);

// Stops at the first failed run, so failed runs are never averaged into the time.
void BM_TerminalExecTrue(benchmark::State& state) {
  testing_support::TempHome home;
  for (auto _ : state) {
    auto result = tooling::run_pty_command("true", std::nullopt, 10);
    if (!result || result->exit_code != 0) {
      state.SkipWithError("run failed");
      break;
    }
  }
}
BENCHMARK(BM_TerminalExecTrue)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
