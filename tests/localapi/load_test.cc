// The local API held by a hostile local program: many idle and half-sent connections, bodies
// without a token, oversized declarations, silent clients, a low descriptor limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "tests/localapi/api_client.h"
#include "localapi/reply.h"
#include "localapi/server.h"
#include "tests/support/loopback_socket.h"

namespace localapi_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char kHealthBody[] = "{\n  \"success\": true,\n  \"data\": null,\n  \"message\": \"砚舟 API server is running\"\n}";

// A client socket that never throws: the server may close it at any time.
class Socket {
 public:
  explicit Socket(uint16_t port) {
    auto socket = testing_support::connect_loopback(port);
    fd_ = socket.fd;
    connected_ = socket.connected;
  }
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(Socket&& o) noexcept : fd_(std::exchange(o.fd_, -1)), connected_(o.connected_) {}
  bool connected() const { return connected_; }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Everything received until the peer closes or `wait` passes; closed() tells which.
  std::string read_until_closed(std::chrono::milliseconds wait) {
    std::string got;
    auto end = Clock::now() + wait;
    while (!closed_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) break;
      char block[65536];
      ssize_t n = ::recv(fd_, block, sizeof block, 0);
      if (n <= 0) closed_ = true;
      else got.append(block, static_cast<size_t>(n));
    }
    return got;
  }
  bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
};

// Raises the soft limit to the hard one; answers how many client sockets a test may hold
// beside the server's own (which keeps to a quarter of the limit).
size_t raise_descriptor_limit() {
  struct rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ::getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : limit.rlim_cur / 2;
}

size_t resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
  return 0;
}

std::string reply_status_line(const std::string& raw) { return raw.substr(0, raw.find("\r\n")); }

std::string reply_body(const std::string& raw) {
  size_t at = raw.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : raw.substr(at + 4);
}

// The local API as the application starts it, with deadlines short enough for a test.
class ApiLoadTest : public ApiFixture {
 protected:
  void SetUp() override {
    spare_sockets_ = raise_descriptor_limit();
    ApiFixture::SetUp();
  }

  void restart(localapi::ServerLimits limits) {
    server_.reset();
    std::FILE* log = std::tmpfile();
    server_ = localapi::start_local_api(localapi::PortRange{0, 0}, log, limits);
    std::fclose(log);
    ASSERT_NE(server_, nullptr);
    port_ = server_->port;
    token_ = testing_support::read_file(home_.data_root() / ".server-token");
  }

  size_t spare_sockets_ = 0;

  void while_a_long_command_runs(size_t shards);

  std::string head(std::string_view method, std::string_view target, bool with_token,
                    std::string_view extra_headers = {}) const {
    std::string text = fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n", method, target, port_);
    if (with_token) text += fmt::format("Authorization: Bearer {}\r\n", token_);
    return text + std::string(extra_headers) + "\r\n";
  }
};

TEST_F(ApiLoadTest, AuthenticatedClientIsServedWhileThousandsOfConnectionsAreHeld) {
  size_t rss_before = resident_kib();
  std::vector<Socket> held;
  for (size_t i = 0; i < std::min<size_t>(2000, spare_sockets_); ++i) {
    held.emplace_back(port_);
    // Half of them start a request and never finish its head.
    if (i % 2 == 1) held.back().send("GET /api/books HTTP/1.1\r\nHost: 127.0.0.1:");
  }
  auto started = Clock::now();
  RawReply books = call("GET", "/api/books");
  auto took = Clock::now() - started;
  EXPECT_EQ(books.status, 200);
  EXPECT_EQ(books.body, "{\n  \"success\": true,\n  \"data\": [],\n  \"message\": \"Found 0 books\"\n}");
  // Generous for a loaded machine; unbounded before (the flood took every descriptor).
  EXPECT_LT(took, 5s);
  EXPECT_EQ(call("GET", "/api/health", {}, {}, false).body, kHealthBody);

  // The server keeps at most its limit of them; the others were closed at once.
  size_t still_open = 0;
  for (auto& s : held) {
    s.read_until_closed(0ms);
    if (!s.closed()) ++still_open;
  }
  EXPECT_LE(still_open, server_->server->max_connections());
  EXPECT_LT(resident_kib(), rss_before + 64 * 1024);
}

TEST_F(ApiLoadTest, RefusalsAndOversizedDeclarationsAreAnsweredFromTheHead) {
  restart(localapi::ServerLimits{.body_limit = 1024});
  struct Case {
    const char* name;
    std::string head;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"no token, body waiting for 100 Continue",
       head("POST", "/api/exec", false, "Content-Length: 1000\r\nExpect: 100-continue\r\n"), 401, "Unauthorized"},
      {"no token, huge declaration", head("POST", "/api/volumes?bookId=bk1", false, "Content-Length: 68719476736\r\n"),
       401, "Unauthorized"},
      {"origin with a token", head("PUT", "/api/chapters/c1", true, "Origin: http://x\r\nContent-Length: 10\r\n"), 403,
       "Forbidden"},
      {"declared over the limit", head("POST", "/api/exec", true, "Content-Length: 1025\r\nExpect: 100-continue\r\n"),
       400, "request body is larger than the limit"},
      {"health declared over the limit", head("GET", "/api/health", false, "Content-Length: 5000\r\n"), 400,
       "request body is larger than the limit"},
  };
  for (const auto& c : cases) {
    Socket s(port_);
    ASSERT_TRUE(s.send(c.head)) << c.name;
    // No body byte was sent: the answer comes from the head alone, and the connection ends.
    std::string raw = s.read_until_closed(5s);
    EXPECT_TRUE(s.closed()) << c.name;
    EXPECT_EQ(reply_status_line(raw), fmt::format("HTTP/1.1 {} {}", c.status,
                                                  c.status == 400 ? "Bad Request"
                                                  : c.status == 401 ? "Unauthorized"
                                                                    : "Forbidden"))
        << c.name << "\n" << raw;
    EXPECT_EQ(reply_body(raw), error_body(c.message)) << c.name;
    EXPECT_EQ(raw.find("100 Continue"), std::string::npos) << c.name;
  }

  // A chunked body announces no length: it is refused once it passes the limit.
  Socket s(port_);
  std::string chunk(600, 'x');
  s.send(head("POST", "/api/exec", true, "Transfer-Encoding: chunked\r\n") +
         fmt::format("{:x}\r\n{}\r\n{:x}\r\n{}\r\n", chunk.size(), chunk, chunk.size(), chunk));
  std::string raw = s.read_until_closed(5s);
  EXPECT_EQ(reply_status_line(raw), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(reply_body(raw), error_body("request body is larger than the limit"));
  EXPECT_TRUE(s.closed());
}

// A transfer coding that does not end in chunked frames no body: what follows the head would
// run as a request of its own. It is refused from the head, and nothing after it is served.
TEST_F(ApiLoadTest, TransferCodingsThatDoNotEndInChunkedAreRefused) {
  std::string smuggled = head("GET", "/api/health", false);
  const char* codings[] = {"Transfer-Encoding: gzip\r\n", "Transfer-Encoding: identity\r\n",
                           "Transfer-Encoding: chunked, identity\r\n", "Transfer-Encoding: gzip, chunked, chunked\r\n",
                           "Transfer-Encoding: \r\n"};
  for (const char* coding : codings) {
    for (bool with_token : {false, true}) {
      Socket s(port_);
      std::string target = with_token ? "/api/exec" : "/api/health";
      s.send(head(with_token ? "POST" : "GET", target, with_token, coding) + smuggled);
      std::string raw = s.read_until_closed(5s);
      EXPECT_TRUE(s.closed()) << coding;
      EXPECT_EQ(reply_status_line(raw), "HTTP/1.1 400 Bad Request") << coding << raw;
      EXPECT_EQ(reply_body(raw), error_body("Transfer-Encoding does not end in chunked")) << coding << raw;
    }
  }
  // A chunked body is read as before.
  Socket s(port_);
  std::string body = R"({"command":"echo hi"})";
  s.send(head("POST", "/api/exec", true, "Transfer-Encoding: chunked\r\nConnection: close\r\n") +
         fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", body.size(), body));
  EXPECT_NE(reply_body(s.read_until_closed(5s)).find("\"exit_code\":0"), std::string::npos);
}

// The whole body has one deadline: a byte now and then does not keep the connection.
TEST_F(ApiLoadTest, ABodyTrickledSlowlyIsCutOffAtItsDeadline) {
  restart(localapi::ServerLimits{.body_timeout = 500ms});
  Socket s(port_);
  ASSERT_TRUE(s.send(head("POST", "/api/exec", true, "Content-Length: 100\r\n")));
  auto started = Clock::now();
  for (int i = 0; i < 100 && !s.closed() && Clock::now() - started < 5s; ++i) {
    s.send("{");
    s.read_until_closed(100ms);
  }
  EXPECT_TRUE(s.closed());
  EXPECT_LT(Clock::now() - started, 3s);
}

TEST_F(ApiLoadTest, BodiesWithoutTokenAreNeverStored) {
  constexpr int kClients = 32;
  constexpr size_t kSent = 8 << 20;  // of a declared 64 MiB each
  std::vector<Socket> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back(port_);
    clients.back().send(head("POST", "/api/exec", false, "Content-Length: 67108864\r\n"));
  }
  size_t rss_before = resident_kib();
  std::string block(1 << 20, '{');
  for (size_t sent = 0; sent < kSent; sent += block.size())
    for (auto& c : clients) c.send(block);  // the server drops it (or has closed: ignored)
  for (auto& c : clients) {
    std::string raw = c.read_until_closed(5s);
    EXPECT_EQ(reply_status_line(raw), "HTTP/1.1 401 Unauthorized");
  }
  // Storing them would take 256 MiB.
  EXPECT_LT(resident_kib(), rss_before + 48 * 1024);
}

TEST_F(ApiLoadTest, SilentClientsAreClosedAtTheirDeadlines) {
  restart(localapi::ServerLimits{.head_timeout = 300ms,
                                .body_timeout = 300ms,
                                .idle_timeout = 600ms,
                                .linger_timeout = 300ms});
  Socket idle_fresh(port_);
  Socket half_head(port_);
  half_head.send("GET /api/health HTTP/1.1\r\nHost: 127.0");
  Socket half_body(port_);
  half_body.send(head("POST", "/api/exec", true, "Content-Length: 100\r\n") + "{\"command\":");
  Socket kept_alive(port_);
  kept_alive.send(head("GET", "/api/health", false));
  for (Socket* s : {&idle_fresh, &half_head, &half_body, &kept_alive}) s->read_until_closed(10s);
  EXPECT_TRUE(idle_fresh.closed());
  EXPECT_TRUE(half_head.closed());
  EXPECT_TRUE(half_body.closed());
  EXPECT_TRUE(kept_alive.closed());
  // The server is still there for the next one.
  EXPECT_EQ(call("GET", "/api/health", {}, {}, false).body, kHealthBody);
}

TEST_F(ApiLoadTest, ANewcomerPushesOutTheLongestIdleOrIsClosedWhenAllAreBusy) {
  // On one I/O context, and with the limit shared between two.
  for (size_t shards : {1, 2}) {
    SCOPED_TRACE(fmt::format("{} I/O contexts", shards));
    restart(localapi::ServerLimits{.max_connections = 4, .io_shards = shards});
    std::vector<Socket> idle;
    for (int i = 0; i < 4; ++i) idle.emplace_back(port_);
    std::this_thread::sleep_for(50ms);  // all four accepted
    EXPECT_EQ(call("GET", "/api/health", {}, {}, false).body, kHealthBody);
    idle.front().read_until_closed(5s);
    EXPECT_TRUE(idle.front().closed());
    idle.clear();
    std::this_thread::sleep_for(50ms);  // their ends seen

    // One command holds the serving thread, three requests wait behind it: no one is idle.
    fs::path started = home_.home() / "started";
    fs::remove(started);
    Socket runner(port_);
    runner.send(request_text("POST", "/api/exec",
                             fmt::format(R"({{"command":"touch '{}'; sleep 1"}})", started.string()), {}, true));
    while (!fs::exists(started)) std::this_thread::sleep_for(5ms);
    std::vector<Socket> waiting;
    for (int i = 0; i < 3; ++i) {
      waiting.emplace_back(port_);
      waiting.back().send(head("GET", "/api/health", false, "Connection: close\r\n"));
    }
    std::this_thread::sleep_for(100ms);  // their heads are read and queued
    Socket newcomer(port_);
    newcomer.send(head("GET", "/api/health", false));
    EXPECT_EQ(newcomer.read_until_closed(5s), "");
    EXPECT_TRUE(newcomer.closed());
    for (auto& w : waiting) EXPECT_EQ(reply_body(w.read_until_closed(10s)), kHealthBody);
  }
}

// At the limit, a connection that has already had an answer gives way to a newcomer before
// one that has not, even when it has waited less.
TEST_F(ApiLoadTest, ANewcomerPushesOutAConnectionThatHasHadItsAnswerFirst) {
  restart(localapi::ServerLimits{.max_connections = 4, .io_shards = 1});
  std::vector<Socket> silent;
  for (int i = 0; i < 3; ++i) silent.emplace_back(port_);
  std::this_thread::sleep_for(50ms);
  Socket served(port_);
  served.send(head("GET", "/api/health", false));
  std::string first = served.read_until_closed(500ms);
  ASSERT_EQ(reply_body(first), kHealthBody);
  EXPECT_EQ(call("GET", "/api/health", {}, {}, false).body, kHealthBody);
  served.read_until_closed(5s);
  EXPECT_TRUE(served.closed());
  for (auto& s : silent) {
    s.read_until_closed(0ms);
    EXPECT_FALSE(s.closed());
  }
}

// More connections than the limit, each pipelining health checks without pause and
// reconnecting when closed: a newcomer is still let in and answered. (bench/api_load.sh
// measures how soon, beside a minimal server.)
TEST_F(ApiLoadTest, ANewcomerIsServedWhileMoreThanTheLimitFloodTheServer) {
  restart(localapi::ServerLimits{});
  const size_t flooders = server_->server->max_connections() + 44;
  ASSERT_LE(flooders + 16, spare_sockets_);
  std::string batch;
  for (int i = 0; i < 16; ++i) batch += head("GET", "/api/health", false);
  std::atomic<bool> stop{false};
  std::atomic<size_t> answers{0};
  std::thread flood([&] {
    struct Flooder {
      int fd = -1;
      std::string out;
      size_t unanswered = 0;
      std::string tail;  // the end of what came, where a status line may continue
    };
    std::vector<Flooder> all(flooders);
    auto connect = [&](Flooder& f) {
      f = Flooder{};
      f.fd = testing_support::connect_loopback(port_, SOCK_NONBLOCK).fd;
    };
    for (auto& f : all) connect(f);
    std::vector<pollfd> polled(all.size());
    while (!stop) {
      for (size_t i = 0; i < all.size(); ++i) {
        // At most 64 requests in flight on each: a flood, not a memory test.
        if (all[i].out.empty() && all[i].unanswered < 64) {
          all[i].out = batch;
          all[i].unanswered += 16;
        }
        polled[i] = {all[i].fd, static_cast<short>(POLLIN | (all[i].out.empty() ? 0 : POLLOUT)), 0};
      }
      if (::poll(polled.data(), polled.size(), 10) <= 0) continue;
      for (size_t i = 0; i < all.size(); ++i) {
        Flooder& f = all[i];
        bool gone = polled[i].revents & (POLLERR | POLLHUP);
        if (!gone && (polled[i].revents & POLLOUT)) {
          ssize_t n = ::send(f.fd, f.out.data(), f.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
          if (n > 0) f.out.erase(0, static_cast<size_t>(n));
          else if (n < 0 && errno != EAGAIN) gone = true;
        }
        if (!gone && (polled[i].revents & POLLIN)) {
          char block[65536];
          ssize_t n = ::recv(f.fd, block, sizeof block, MSG_DONTWAIT);
          if (n <= 0 && !(n < 0 && errno == EAGAIN)) gone = true;
          if (n > 0) {
            std::string seen = f.tail + std::string(block, static_cast<size_t>(n));
            for (size_t at = seen.find("HTTP/1.1 200"); at != std::string::npos; at = seen.find("HTTP/1.1 200", at + 1)) {
              if (f.unanswered > 0) --f.unanswered;
              ++answers;
            }
            f.tail = seen.substr(seen.size() - std::min<size_t>(seen.size(), 11));
          }
        }
        if (gone) {
          ::close(f.fd);
          connect(f);
        }
      }
    }
    for (auto& f : all) ::close(f.fd);
  });
  // The flood is under way.
  for (auto until = Clock::now() + 10s; answers < 20'000 && Clock::now() < until;) std::this_thread::sleep_for(10ms);

  Clock::duration slowest{};
  for (int i = 0; i < 5; ++i) {
    auto started = Clock::now();
    Socket newcomer(port_);
    newcomer.send(head("GET", "/api/health", false, "Connection: close\r\n"));
    std::string raw = newcomer.read_until_closed(10s);
    slowest = std::max(slowest, Clock::now() - started);
    EXPECT_EQ(reply_body(raw), kHealthBody) << "newcomer " << i << ": " << raw;
    std::this_thread::sleep_for(50ms);
  }
  stop = true;
  flood.join();
  // Generous for a loaded machine; several seconds, or never, before.
  EXPECT_LT(slowest, 2s);
  std::printf("slowest of 5 newcomers: %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()));
}

// Connections read by every I/O thread still meet in the one serving thread: no route starts
// before the one running has ended, whichever thread read it, and the requests of one
// connection keep their order.
TEST_F(ApiLoadTest, RequestsReadOnEveryIoThreadAreServedOneAtATime) {
  restart(localapi::ServerLimits{.io_shards = 3});
  fs::path started = home_.home() / "started";
  fs::path log = home_.home() / "log";
  Socket runner(port_);  // the serving thread's own connection
  runner.send(request_text("POST", "/api/exec",
                           fmt::format(R"({{"command":"touch '{}'; sleep 0.5; echo first >> '{}'"}})", started.string(),
                                       log.string()),
                           {{"Connection", "close"}}, true));
  while (!fs::exists(started)) std::this_thread::sleep_for(5ms);
  std::vector<Socket> others;  // on the two other I/O threads
  for (int i = 0; i < 6; ++i) {
    others.emplace_back(port_);
    std::string exec = request_text(
        "POST", "/api/exec",
        fmt::format(R"({{"command":"echo begin {0} >> '{1}'; sleep 0.02; echo end {0} >> '{1}'"}})", i, log.string()), {},
        true);
    others.back().send(exec + head("GET", "/api/health", false, "Connection: close\r\n"));  // pipelined
  }
  EXPECT_NE(reply_body(runner.read_until_closed(10s)).find("\"exit_code\":0"), std::string::npos);
  for (auto& other : others) {
    std::string got = other.read_until_closed(10s);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
    EXPECT_NE(got.find("\"exit_code\":0"), std::string::npos) << got;
    EXPECT_TRUE(got.ends_with(kHealthBody)) << got;
  }
  // "first", then each command's two lines together.
  std::istringstream lines(testing_support::read_file(log));
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line, "first");
  std::set<std::string> seen;
  for (std::string begin, end; std::getline(lines, begin) && std::getline(lines, end);) {
    ASSERT_TRUE(begin.starts_with("begin ")) << begin;
    EXPECT_EQ(end, "end " + begin.substr(6));
    seen.insert(begin.substr(6));
  }
  EXPECT_EQ(seen.size(), 6u);
}

// A long command keeps later requests waiting, not the connections: refusals are answered,
// silent clients closed, and the waiting request is served once the command ends. Stopping
// then waits for a running command and answers it first.
TEST_F(ApiLoadTest, WhileALongCommandRunsConnectionsAreStillHandled) {
  // One I/O context (the standby thread runs it meanwhile), and three.
  for (size_t shards : {1, 3}) {
    SCOPED_TRACE(fmt::format("{} I/O contexts", shards));
    while_a_long_command_runs(shards);
  }
}

void ApiLoadTest::while_a_long_command_runs(size_t shards) {
  restart(localapi::ServerLimits{.head_timeout = 300ms, .io_shards = shards});
  fs::path started = home_.home() / "started";
  fs::remove(started);
  Socket runner(port_);
  runner.send(request_text("POST", "/api/exec",
                           fmt::format(R"({{"command":"touch '{}'; sleep 2"}})", started.string()),
                           {{"Connection", "close"}}, true));
  while (!fs::exists(started)) std::this_thread::sleep_for(5ms);
  auto begun = Clock::now();

  Socket waiting(port_);
  waiting.send(head("GET", "/api/health", true, "Connection: close\r\n"));
  Socket refused(port_);
  refused.send(head("GET", "/api/books", false));
  EXPECT_EQ(reply_status_line(refused.read_until_closed(1500ms)), "HTTP/1.1 401 Unauthorized");
  Socket silent(port_);
  silent.send("GET /api/health HTTP/1.1\r\n");
  silent.read_until_closed(1500ms);
  EXPECT_TRUE(silent.closed());
  EXPECT_LT(Clock::now() - begun, 1800ms);  // all of it while the command still ran

  EXPECT_EQ(reply_body(waiting.read_until_closed(10s)), kHealthBody);
  EXPECT_NE(reply_body(runner.read_until_closed(10s)).find("\"exit_code\":0"), std::string::npos);

  fs::remove(started);
  Socket hold(port_);  // keeps the serving thread's own I/O context busy: the next one goes elsewhere
  std::this_thread::sleep_for(20ms);
  Socket last(port_);
  last.send(request_text("POST", "/api/exec",
                         fmt::format(R"({{"command":"touch '{}'; sleep 1"}})", started.string()),
                         {{"Connection", "close"}}, true));
  while (!fs::exists(started)) std::this_thread::sleep_for(5ms);
  server_.reset();
  EXPECT_NE(reply_body(last.read_until_closed(5s)).find("\"exit_code\":0"), std::string::npos);
}

TEST(ApiServerRouteFailure, AnExceptionInARouteBecomes500AndTheServerGoesOn) {
  auto server = localapi::ApiServer::listen(0, 0);
  ASSERT_TRUE(server);
  auto st = (*server)->start([](const localapi::ApiRequest&) { return localapi::Admission{}; },
                             [](const localapi::ApiRequest& r) -> localapi::ApiReply {
                               if (r.target == "/throw") throw std::runtime_error("boom");
                               if (r.target == "/throw-other") throw 42;
                               return localapi::api_message_response("fine");
                             });
  ASSERT_TRUE(st);
  auto get = [&](const char* target) {
    Socket s((*server)->port());
    s.send(fmt::format("GET {} HTTP/1.1\r\nConnection: close\r\n\r\n", target));
    return s.read_until_closed(5s);
  };
  EXPECT_EQ(reply_body(get("/throw")), error_body("boom"));
  EXPECT_EQ(reply_body(get("/throw-other")), error_body("Internal error"));
  EXPECT_EQ(reply_status_line(get("/ok")), "HTTP/1.1 200 OK");
}

// The application under a low descriptor limit, flooded: the API keeps to its share, still
// answers, and the application's own file operations still work.
TEST(ApiDescriptorLimit, FloodedChildKeepsServingAndItsOwnFilesWork) {
  raise_descriptor_limit();
  testing_support::TempHome home;
  int to_child[2], from_child[2];
  ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    struct rlimit limit{64, 64};
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::execl(API_SERVE_CHILD, API_SERVE_CHILD, nullptr);
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  auto ask = [&](std::string_view line) {
    std::string out;
    if (!line.empty() && ::write(to_child[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) return out;
    char c;
    while (::read(from_child[0], &c, 1) == 1 && c != '\n') out += c;
    return out;
  };
  std::string port_line = ask("");
  ASSERT_FALSE(port_line.empty());
  auto port = static_cast<uint16_t>(std::stoul(port_line));

  std::vector<Socket> flood;
  for (int i = 0; i < 300; ++i) {
    flood.emplace_back(port);
    if (i % 2) flood.back().send("GET /api/health HTTP/1.1\r\nHo");
  }
  EXPECT_EQ(ask("files\n"), "ok");
  Socket client(port);
  client.send(fmt::format("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", port));
  EXPECT_EQ(reply_body(client.read_until_closed(5s)), kHealthBody);
  EXPECT_EQ(ask("files\n"), "ok");

  ::close(to_child[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(from_child[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace localapi_test
