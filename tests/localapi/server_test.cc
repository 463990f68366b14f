/*
 * Drives the running local API over plain sockets, through the ApiFixture helpers `call`,
 * `RawConnection`, `request_text` and `error_body`, and checks replies down to the byte. Routing
 * is checked by what gets a 404 and what does not. Framing is checked through HEAD, pipelining,
 * Expect: 100-continue, chunked bodies and bodies cut short or not UTF-8. Two tests look at the
 * serving thread: one shows that a second connection's request waits for the first request to
 * finish, and one shows that destroying the server closes idle and half-sent connections.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "tests/localapi/api_client.h"

namespace localapi_test {
namespace {

namespace fs = std::filesystem;

// The health body as the server writes it: two-space indented JSON with no trailing newline,
// compared whole against the reply.
const char kHealthBody[] = "{\n  \"success\": true,\n  \"data\": null,\n  \"message\": \"砚舟 API server is running\"\n}";

class ApiServerTest : public ApiFixture {};

TEST_F(ApiServerTest, HealthReplyByteForByte) {
  // Health is reached without the bearer token, so an unauthenticated request still gets 200.
  RawReply r = call("GET", "/api/health", {}, {}, /*with_token=*/false);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kHealthBody);
  // Exactly these four headers, in this order; only the Date name is checked because its value
  // changes with the clock.
  ASSERT_EQ(r.headers.size(), 4u);
  EXPECT_EQ(r.headers[0].first, "Server");
  EXPECT_EQ(r.headers[1].first, "Date");
  EXPECT_EQ(r.headers[2], (std::pair<std::string, std::string>{"Content-Type", "application/json; charset=utf-8"}));
  EXPECT_EQ(r.headers[3], (std::pair<std::string, std::string>{"Content-Length", std::to_string(r.body.size())}));
}

TEST_F(ApiServerTest, MethodsAndTargetsThatMatchNoRoute) {
  // Each case misses a route in a different way: a query on a route that takes none, an unknown
  // method, a known path with the wrong method, or the method in lower case ("get" is not taken as
  // GET).
  const std::pair<const char*, const char*> cases[] = {
      {"GET", "/api/health?x=1"}, {"OPTIONS", "/api/books"}, {"PATCH", "/api/volumes/v1"},
      {"get", "/api/books"},      {"GET", "/api/books?x=1"}, {"POST", "/api/exec?x=1"},
      {"POST", "/api/books"},     {"PUT", "/api/volumes"},   {"GET", "/"},
  };
  for (const auto& [method, target] : cases) {
    RawReply r = call(method, target, "{}");
    EXPECT_EQ(r.status, 404) << method << " " << target;
    EXPECT_EQ(r.body, error_body("Not found")) << method << " " << target;
    // Even a 404 is sent as JSON.
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  }
}

// HEAD matches no route, so the reply carries the headers of the "Not found" error, and its
// Content-Length is the size of a body that is not sent.
TEST_F(ApiServerTest, HeadGetsTheHeadersOfA404WithoutBody) {
  RawConnection conn(port_);
  conn.send(request_text("HEAD", "/api/health", {}, {}, true));
  // Without expect_body the reader does not wait for the Content-Length bytes that never come.
  RawReply head = conn.read_reply(/*expect_body=*/false);
  EXPECT_EQ(head.status, 404);
  EXPECT_EQ(head.header("Content-Length"), std::to_string(error_body("Not found").size()));
  // The connection stays usable: no stray body bytes precede the next reply.
  conn.send(request_text("GET", "/api/health", {}, {}, true));
  EXPECT_EQ(conn.read_reply().body, kHealthBody);
}

TEST_F(ApiServerTest, PipelinedRequestsOnOneConnectionAreAnsweredInOrder) {
  RawConnection conn(port_);
  // All three requests go out in one write, and their replies must come back in request order.
  conn.send(request_text("GET", "/api/health", {}, {}, true) + request_text("GET", "/api/nope", {}, {}, true) +
            request_text("GET", "/api/volumes?bookId=none", {}, {}, true));
  EXPECT_EQ(conn.read_reply().status, 200);
  EXPECT_EQ(conn.read_reply().status, 404);
  RawReply third = conn.read_reply();
  EXPECT_EQ(third.status, 200);
  // An unknown book gives an empty list with 200, not an error.
  EXPECT_EQ(third.body, "{\n  \"success\": true,\n  \"data\": [],\n  \"message\": \"Found 0 volumes\"\n}");
}

TEST_F(ApiServerTest, ExpectContinueGetsTheInterimReplyBeforeTheBody) {
  RawConnection conn(port_);
  std::string body = R"({"command":"echo hi"})";
  std::string text = request_text("POST", "/api/exec", body, {{"Expect", "100-continue"}}, true);
  // The body is the tail of the request text, so cutting `body.size()` bytes leaves only the head;
  // the server must ask for the body before it arrives.
  conn.send(text.substr(0, text.size() - body.size()));
  EXPECT_EQ(conn.read_line(), "HTTP/1.1 100 Continue\r\n");
  EXPECT_EQ(conn.read_line(), "\r\n");
  conn.send(body);
  RawReply r = conn.read_reply();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"stdout":"hi\n","stderr":"","exit_code":0,"truncated":false,"timed_out":false})");
}

TEST_F(ApiServerTest, ChunkedBodyIsReadWhole) {
  RawConnection conn(port_);
  // The chunk sizes are hex: 5 bytes `{"com`, then 0x10 = 16 bytes `mand":"echo ok"}`, then the 0
  // chunk, which joins to `{"command":"echo ok"}`; the doubled braces are fmt escapes.
  conn.send(fmt::format("POST /api/exec HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\n"
                        "Transfer-Encoding: chunked\r\n\r\n5\r\n{{\"com\r\n10\r\nmand\":\"echo ok\"}}\r\n0\r\n\r\n",
                        port_, token_));
  EXPECT_EQ(conn.read_reply().body, R"({"stdout":"ok\n","stderr":"","exit_code":0,"truncated":false,"timed_out":false})");
}

TEST_F(ApiServerTest, BodyThatIsNotUtf8IsRefusedByRoutesThatReadIt) {
  RawReply r = call("POST", "/api/volumes?bookId=bk1", "{\"title\":\"\xff\"}");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, error_body("stream did not contain valid UTF-8"));
  // The refused body created no book folder.
  EXPECT_FALSE(fs::exists(home_.data_root() / "books" / "bk1"));
  // A route that reads no body does not care.
  EXPECT_EQ(call("GET", "/api/health", "\xff").status, 200);
}

TEST_F(ApiServerTest, BodyCutShortIsAnsweredByTheRouteThatReadsIt) {
  struct Case {
    const char* method;
    const char* target;
    int status;
  };
  const Case cases[] = {{"POST", "/api/volumes?bookId=bk1", 400}, {"POST", "/api/exec", 400}, {"GET", "/api/health", 200}};
  for (const auto& c : cases) {
    RawConnection conn(port_);
    std::string text = request_text(c.method, c.target, R"({"title":"t","command":"true"})", {}, true);
    // Dropping 5 bytes leaves the body short of its Content-Length. close_send then ends the
    // stream, so routes that read the body answer 400 "partial message", while health never reads
    // it and still answers 200.
    conn.send(text.substr(0, text.size() - 5));  // the client gives up before the body is complete
    conn.close_send();
    RawReply r = conn.read_reply();
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    if (c.status == 400) {
      EXPECT_EQ(r.body, error_body("partial message")) << c.target;
    }
  }
  EXPECT_FALSE(fs::exists(home_.data_root() / "books" / "bk1"));
}

TEST_F(ApiServerTest, OneServingThreadRunsRequestsStrictlyInArrivalOrder) {
  fs::path started = home_.home() / "started";
  fs::path finished = home_.home() / "finished";
  RawConnection first(port_);
  // The first command marks that it started, sleeps one second and then writes "done" into
  // `finished`.
  first.send(request_text("POST", "/api/exec",
                          fmt::format(R"({{"command":"touch '{}'; sleep 1; echo done > '{}'"}})", started.string(),
                                      finished.string()),
                          {}, true));
  while (!fs::exists(started)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Sent while the first command runs: served only after it has finished.
  RawReply second = call("POST", "/api/exec", fmt::format(R"({{"command":"cat '{}'"}})", finished.string()));
  // `cat` can print "done" only if the second request ran after the first command had finished.
  EXPECT_EQ(second.body, R"({"stdout":"done\n","stderr":"","exit_code":0,"truncated":false,"timed_out":false})");
  // The first reply is read last; it was already complete before the second request was served.
  EXPECT_EQ(first.read_reply().status, 200);
}

TEST_F(ApiServerTest, StopsWithOpenIdleConnections) {
  RawConnection idle(port_);
  RawConnection half(port_);
  // The half connection holds an unfinished request line that the server is still waiting to
  // complete.
  half.send("GET /api/health HTTP/1.1\r\nHo");
  // Stopped on a thread of its own, so that a stop that hangs fails here instead of at the
  // suite's time limit.
  std::promise<void> stopped;
  std::future<void> done = stopped.get_future();
  // The moved server_ is destroyed on a detached thread; if the destructor hangs, the thread is
  // left behind instead of blocking the test.
  std::thread([server = std::move(server_), stopped = std::move(stopped)]() mutable {
    server.reset();
    stopped.set_value();
  }).detach();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the stop waits for idle connections";
  // After the stop, both client sockets see the server close them.
  EXPECT_TRUE(idle.closed_within(std::chrono::seconds(2)));
  EXPECT_TRUE(half.closed_within(std::chrono::seconds(2)));
}

}  // namespace
}  // namespace localapi_test
