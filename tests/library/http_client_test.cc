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
    server_.routes().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Seen-Expect", req.has_header("Expect") ? req.get_header_value("Expect") : "none");
      res.set_header("X-Seen-Token", req.get_header_value("X-Token"));
      res.status = 201;
      res.set_content(std::to_string(req.body.size()), "text/plain");
    });
    server_.routes().Get("/", [this](const httplib::Request&, httplib::Response&) { ++root_hits_; });
    ASSERT_TRUE(server_.start());
  }
  std::string url(const std::string& path) const { return server_.url(path); }

  std::atomic<int> root_hits_{0};
  testing_support::LoopbackHttpServer server_;
};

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
  handlers.on_head = [&](const core::http::ResponseHead& head) {
    head_seen = head.status == 200;
    return true;
  };
  auto start = std::chrono::steady_clock::now();
  // Stops once the head is known; gives up after a while so that a fault cannot hang the test.
  handlers.on_tick = [&] { return !head_seen && std::chrono::steady_clock::now() - start < std::chrono::seconds(20); };
  auto outcome = core::http::perform(request, handlers);
  service.release_held();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->stopped);
  EXPECT_TRUE(head_seen);
}

}  // namespace
