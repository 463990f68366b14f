/*
 * Exercises the core::http client against loopback servers: fetch returns a response or an error
 * text, perform drives handlers that see the response head and a periodic tick, and fetch_reply
 * reports a redirect it declined to follow. The fixture's server answers /echo by reporting the
 * Expect and X-Token headers it received, while hits on / are counted so a test can prove a
 * request never reached it. RedirectTest adds a second server on another port and routes on the
 * first that redirect within the origin, away from it, or back to themselves.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/http_client.h"
#include "tests/support/fake_messages_service.h"
#include "tests/support/loopback_http_server.h"

namespace {

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Answers with the body's size rather than the body, so a 2 MiB upload is checked against a
    // short string; "none" marks an absent Expect header.
    server_.routes().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Seen-Expect", req.has_header("Expect") ? req.get_header_value("Expect") : "none");
      res.set_header("X-Seen-Token", req.get_header_value("X-Token"));
      res.status = 201;
      res.set_content(std::to_string(req.body.size()), "text/plain");
    });
    // The handler runs on the server's thread while the test reads the count, hence the atomic
    // counter.
    server_.routes().Get("/", [this](const httplib::Request&, httplib::Response&) { ++root_hits_; });
    ASSERT_TRUE(server_.start());
  }
  std::string url(const std::string& path) const { return server_.url(path); }

  std::atomic<int> root_hits_{0};
  testing_support::LoopbackHttpServer server_;
};

// Returns the first header whose name matches exactly (case-sensitive), or "(absent)", so a
// missing header fails the comparison with a readable value.
std::string header(const core::http::Headers& headers, const std::string& name) {
  for (const auto& [n, v] : headers) {
    if (n == name) return v;
  }
  return "(absent)";
}

TEST_F(HttpClientTest, PostsBodyAndHeadersWithoutExpectAndStreamsTheAnswer) {
  core::http::Request request;
  request.method = "POST";
  request.url = url("/echo");
  request.headers = {{"X-Token", "abc"}, {"Content-Type", "application/json"}};
  // 2 << 20 is 2,097,152 bytes, so the echo must answer "2097152".
  request.body.assign(2 << 20, 'x');  // large enough that curl would otherwise ask for 100-continue
  auto response = core::http::fetch(request);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, std::to_string(2 << 20));
  EXPECT_EQ(header(response->headers, "X-Seen-Expect"), "none");
  EXPECT_EQ(header(response->headers, "X-Seen-Token"), "abc");
}

TEST_F(HttpClientTest, RefusesBadHeadersOtherSchemesAndCancelledTransfers) {
  core::http::Request request;
  request.url = url("/echo");
  // A CR LF inside a value would start a new header line, and fetch must refuse the whole request.
  request.headers = {{"X-Evil", "a\r\nX-Injected: 1"}};
  EXPECT_FALSE(core::http::fetch(request));

  request.headers.clear();
  request.url = "file:///etc/passwd";
  EXPECT_FALSE(core::http::fetch(request));

  // An address cut at a NUL would reach "/" instead.
  request.url = url("") + std::string("\0/v1/messages", 13);
  auto cut = core::http::fetch(request);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "地址含有空字符（NUL），已拒绝: " + url("") + "\\0/v1/messages");
  EXPECT_EQ(root_hits_, 0);

  // The flag is already set before the call, so fetch must give up with "request cancelled".
  std::atomic<bool> cancel{true};
  request.url = url("/echo");
  request.cancel = &cancel;
  auto cancelled = core::http::fetch(request);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "request cancelled");
}

TEST(HttpClientTickTest, HeadArrivesBeforeTheBodyAndATickStopsASilentTransfer) {
  testing_support::FakeMessagesService service;
  testing_support::FakeReply mute;
  mute.hold_open = true;  // the head, then nothing
  service.push(mute);
  core::http::Request request;
  request.method = "POST";
  request.url = service.base_url() + "/v1/messages";
  std::atomic<bool> head_seen{false};
  core::http::Handlers handlers;
  // Returning true lets the transfer go on; the handler only records whether the status was 200.
  handlers.on_head = [&](const core::http::ResponseHead& head) {
    head_seen = head.status == 200;
    return true;
  };
  auto start = std::chrono::steady_clock::now();
  // Stops once the head is known; gives up after a while so that a fault cannot hang the test.
  handlers.on_tick = [&] { return !head_seen && std::chrono::steady_clock::now() - start < std::chrono::seconds(20); };
  // The fake service sends the head and then holds the connection, so only on_tick returning false
  // can end this call, which perform reports as stopped.
  auto outcome = core::http::perform(request, handlers);
  // Lets the held reply finish once perform has returned, so the fake service can shut down.
  service.release_held();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->stopped);
  EXPECT_TRUE(head_seen);
}

// A service that redirects: /same to /echo on its own origin, /away to another server (another
// port: another origin), /loop to itself for ever.
class RedirectTest : public HttpClientTest {
 protected:
  void SetUp() override {
    HttpClientTest::SetUp();
    auto elsewhere = [this](const httplib::Request&, httplib::Response& res) {
      ++other_hits_;
      res.set_content("elsewhere", "text/plain");
    };
    // The ".*" routes match any path, so any request reaching this server, by either method, is
    // counted in other_hits_.
    other_.routes().Post(".*", elsewhere);
    other_.routes().Get(".*", elsewhere);
    ASSERT_TRUE(other_.start());
    server_.routes().Post("/same", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo", 307); });
    server_.routes().Post("/away", [this](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect(other_.url(req.get_param_value("path")).replace(7, 0, "user:pw@"),
                       std::stoi(req.get_param_value("status")));
    });
    // A 302 turns the POST into a GET: the loop answers both.
    auto loop = [this](const httplib::Request&, httplib::Response& res) {
      ++loop_hits_;
      res.set_redirect("/loop", 302);
    };
    server_.routes().Post("/loop", loop);
    server_.routes().Get("/loop", loop);
  }
  // A POST with two credential headers and the six-byte body "prompt", with same-origin redirects
  // enforced.
  core::http::Request post(const std::string& path) const {
    core::http::Request request;
    request.method = "POST";
    request.url = url(path);
    request.headers = {{"X-Token", "abc"}, {"x-api-key", "k"}};
    request.body = "prompt";
    request.same_origin_redirects = true;
    return request;
  }

  testing_support::LoopbackHttpServer other_;
  std::atomic<int> other_hits_{0};
  std::atomic<int> loop_hits_{0};
};

TEST_F(RedirectTest, CredentialsFollowRedirectsOnlyWithinTheirOrigin) {
  // Within the origin the headers and the body go along.
  auto same = core::http::fetch(post("/same"));
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->status, 201);
  // "6" is the length of "prompt", showing the body travelled with the 307 redirect.
  EXPECT_EQ(same->body, "6");
  EXPECT_EQ(header(same->headers, "X-Seen-Token"), "abc");

  // Elsewhere nothing goes, whatever the code of the redirect (libcurl follows a Location of
  // any 3xx); the target is named without its user name and password.
  for (const char* status : {"300", "301", "302", "303", "304", "305", "306", "307", "308", "399"}) {
    // Every code, including the nonstandard 399, must be refused; the refused target is reported
    // without the user name and password, and status 0 shows no response was taken from the other
    // server.
    auto reply = core::http::fetch_reply(post(std::string("/away?path=/v1/messages&status=") + status));
    ASSERT_TRUE(reply) << reply.error();
    ASSERT_TRUE(reply->refused_redirect) << status;
    EXPECT_EQ(*reply->refused_redirect, other_.url("/v1/messages"));
    EXPECT_EQ(reply->response.status, 0);
  }
  // fetch, unlike fetch_reply, turns a refused redirect into an error whose text is
  // refused_redirect_text of the target.
  auto refused = core::http::fetch(post("/away?path=/x&status=302"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), core::http::refused_redirect_text(other_.url("/x")));
  EXPECT_NE(refused.error().find("重定向"), std::string::npos);
  // None of the eleven refused redirects reached the other server.
  EXPECT_EQ(other_hits_, 0);

  // Without the flag (a download, say) the redirect is followed as before.
  auto followed_request = post("/away?path=/x&status=307");
  followed_request.same_origin_redirects = false;
  auto followed = core::http::fetch(followed_request);
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(followed->body, "elsewhere");
  // Exactly one hit: the single followed redirect.
  EXPECT_EQ(other_hits_, 1);
}

TEST_F(RedirectTest, ARedirectLoopIsAnsweredByItsLastRedirect) {
  auto request = post("/loop");
  // With a limit of 4, the first request plus four followed redirects gives five hits, and the
  // fifth 302 is returned as the response rather than as an error.
  request.max_redirects = 4;
  auto reply = core::http::fetch(request);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 302);
  EXPECT_EQ(header(reply->headers, "Location"), "/loop");
  EXPECT_EQ(loop_hits_, 5);
}

}  // namespace
