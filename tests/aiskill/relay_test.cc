/*
 * These tests drive the two relay commands, the streamed POST and the whole-reply POST, through a
 * command harness. The targets are a loopback HTTP server, whose routes each produce one kind of
 * reply, and raw socket peers that write hand-made bytes. A streamed call is judged by the events
 * recorded on the harness's shell: chunk events carrying the stream id, then one done or error
 * event. A whole-reply call is judged by the JSON it answers with. The charset-aware body decoder
 * and the JSON string quoting are also checked directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <chrono>
#include <thread>

#include "tests/support/loopback_http_server.h"
#include "tests/support/loopback_raw_peer.h"
#include "tests/support/temp_home.h"
#include "aiskill/relay.h"
#include "aiskill/text_decode.h"

namespace {

using core::json;

using testing_support::LoopbackRawPeer;
using testing_support::send_all;

// Each route makes one reply shape. requests_ counts hits on /echo, so a test can prove that
// nothing went out. release_ and released_ hold /hold handlers open until a test lets them go.
class RelayTest : public testing_support::HomeTest {
 protected:
  void SetUp() override {
    // Echoes back the request headers the server saw, with "none" for an absent one, plus the body
    // size, so tests can check exactly what the client added to the caller's request.
    server_.routes().Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests_;
      json seen;
      seen["content_type"] = req.has_header("Content-Type") ? req.get_header_value("Content-Type") : "none";
      seen["expect"] = req.has_header("Expect") ? req.get_header_value("Expect") : "none";
      seen["custom"] = req.get_header_value("X-Custom");
      seen["size"] = req.body.size();
      res.set_content(seen.dump(), "application/json");
    });
    server_.routes().Post("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(40000, 'a'), "text/plain");
    });
    server_.routes().Post("/split", [](const httplib::Request&, httplib::Response& res) {
      // The 100 ms sleep makes the two writes arrive as separate pieces. The relay must therefore
      // keep the incomplete trailing bytes of the first piece until the second piece completes
      // them.
      res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
        // The character 中 is cut between two pieces of the body.
        sink.write("ab\xE4\xB8", 4);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sink.write("\xAD" "cd", 3);
        sink.done();
        return true;
      });
    });
    // A 200 with no body: the stream should produce only its done event.
    server_.routes().Post("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    server_.routes().Post("/created", [](const httplib::Request&, httplib::Response& res) {
      res.status = 201;
      res.set_content("made", "text/plain");
    });
    server_.routes().Post("/fail", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      // The body is 1000 bytes, but the stream-error test expects only the first 500 of them, in
      // both the error text and the event.
      res.set_content(std::string(1000, 'x'), "text/plain");
    });
    server_.routes().Post("/fail-chinese", [](const httplib::Request&, httplib::Response& res) {
      std::string text;
      // Each character is 3 bytes in UTF-8, so the body is 1200 bytes. A 500-byte cut lands inside
      // a character.
      for (int i = 0; i < 400; ++i) text += "汉";
      res.status = 502;
      res.set_content(text, "text/plain; charset=utf-8");
    });
    server_.routes().Post("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      // Setting X-Dup twice and X-High with non-ASCII bytes lets the whole-reply test check which
      // duplicate is kept and how a non-ASCII value is reported.
      res.set_header("X-Dup", "one");
      res.set_header("X-Dup", "two");
      res.set_header("X-High", "caf\xC3\xA9");
      res.set_content("\xD6\xD0\xCE\xC4", "text/plain; charset=GBK");  // 中文 in GBK
    });
    server_.routes().Post("/broken", [](const httplib::Request&, httplib::Response& res) {
      // Declares 100 bytes but stops after 10 by returning false, so the client sees the body end
      // early.
      res.set_content_provider(100, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
        sink.write("0123456789", 10);
        return false;  // the connection closes with 90 bytes missing
      });
    });
    // Counts arrivals, then blocks for up to 60 s on the shared future. This keeps each connection
    // open so the concurrency test can see all of them in flight at once.
    server_.routes().Post("/hold", [this](const httplib::Request&, httplib::Response& res) {
      ++holding_;
      released_.wait_for(std::chrono::seconds(60));
      res.set_content("held", "text/plain");
    });
    // The captured number becomes the reply status, so one route serves every redirect code under
    // test.
    server_.routes().Post(R"(/moved/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_header("Location", "/landing");
    });
    // Reports the method, body and Content-Length the redirect target received, which shows
    // whether the POST was repeated or turned into a bodyless GET.
    auto landing = [](const httplib::Request& req, httplib::Response& res) {
      json seen = {{"method", req.method}, {"body", req.body}, {"length", req.get_header_value("Content-Length")}};
      res.set_content(seen.dump(), "application/json");
    };
    server_.routes().Get("/landing", landing);
    server_.routes().Post("/landing", landing);
    // An ASSERT in SetUp ends the test at once if the server could not start.
    ASSERT_TRUE(server_.start());
  }
  void TearDown() override {
    // Wakes any /hold handler still waiting so that stop can finish. The concurrency test replaces
    // the promise after setting it, so this second set_value does not throw.
    release_.set_value();
    server_.stop();
  }
  std::string url(const std::string& path) const { return server_.url(path); }

  // Stream arguments with a fixed "{}" body and stream id "s1". Headers default to an empty
  // object.
  json stream_args(const std::string& path, json headers = json::object()) {
    return {{"url", url(path)}, {"headers", headers}, {"body", "{}"}, {"streamId", "s1"}};
  }
  // The (event name, payload) pairs recorded so far, in the order they were emitted.
  std::vector<std::pair<std::string, std::string>> events() { return harness_.shell().events(); }

  testing_support::CommandHarness harness_;
  testing_support::LoopbackHttpServer server_;
  std::atomic<int> requests_{0};
  std::promise<void> release_;
  // Shared so that every handler thread can wait on the same promise.
  std::shared_future<void> released_ = release_.get_future().share();
  std::atomic<int> holding_{0};
};

// 40,000 bytes in chunks of at most 16,384 needs at least three chunk events, plus the done event,
// hence at least 4.
TEST_F(RelayTest, StreamRelaysTheBodyInBoundedChunksThenDone) {
  EXPECT_EQ(harness_.ok("aiskill_http_post_stream", stream_args("/big")), nullptr);
  auto got = events();
  ASSERT_GE(got.size(), 4u);
  std::string joined;
  for (size_t i = 0; i + 1 < got.size(); ++i) {
    EXPECT_EQ(got[i].first, "aiskill-stream-chunk");
    // The prefix and suffix checks pin the payload's key order: chunk first, then stream_id.
    EXPECT_TRUE(got[i].second.starts_with("{\"chunk\":\"")) << got[i].second;
    EXPECT_TRUE(got[i].second.ends_with("\",\"stream_id\":\"s1\"}"));
    std::string chunk = json::parse(got[i].second)["chunk"];
    EXPECT_LE(chunk.size(), 16384u);
    joined += chunk;
  }
  EXPECT_EQ(joined, std::string(40000, 'a'));
  EXPECT_EQ(got.back(), (std::pair<std::string, std::string>{"aiskill-stream-done", R"({"stream_id":"s1"})"}));
}

TEST_F(RelayTest, LongStreamsDoNotWaitForEachOther) {
  // More calls than the shared workers (two in the harness) are all in flight at once.
  std::vector<std::future<ipc::Answer>> calls;
  for (int i = 0; i < 6; ++i) {
    calls.push_back(std::async(std::launch::async, [this, i] {
      json args = stream_args("/hold");
      // Odd i drops the stream id and uses the whole-reply command, so three calls of each kind
      // are held together.
      if (i % 2) args.erase("streamId");
      return harness_.call(i % 2 ? "aiskill_http_post_non_streaming" : "aiskill_http_post_stream", args);
    }));
  }
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (holding_ < 6 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(holding_, 6);
  // The error text matters only as proof that the command ran while six relay calls were blocked.
  EXPECT_EQ(harness_.err("write_terminal", {{"data", "x"}}), "No terminal session");  // a task still gets a worker
  release_.set_value();
  // A fresh promise keeps TearDown's set_value from throwing on an already-satisfied promise.
  release_ = std::promise<void>();
  // Each call must come back with an answer once it has been released.
  for (auto& call : calls) EXPECT_TRUE(call.get().has_value());
}

TEST_F(RelayTest, StreamCarriesACharacterSplitBetweenPieces) {
  EXPECT_EQ(harness_.ok("aiskill_http_post_stream", stream_args("/split")), nullptr);
  std::string joined;
  // Only chunk payloads are joined; the done event is skipped.
  for (const auto& [name, payload] : events()) {
    if (name == "aiskill-stream-chunk") joined += json::parse(payload)["chunk"].get<std::string>();
  }
  EXPECT_EQ(joined, "ab中cd");
}

TEST_F(RelayTest, StreamEndsEachWayWithItsEvents) {
  struct Case {
    std::string path;
    std::string error;  // empty: the call answers null
    std::vector<std::pair<std::string, std::string>> events;
  };
  // The expected error and event bodies are the first 500 bytes of the /fail reply.
  std::string fail_body(500, 'x');
  std::string chinese;
  for (int i = 0; i < 166; ++i) chinese += "汉";  // 498 bytes: byte 500 falls inside the 167th
  const Case cases[] = {
      {"/empty", "", {{"aiskill-stream-done", R"({"stream_id":"s1"})"}}},
      {"/created",
       "",
       {{"aiskill-stream-chunk", R"({"chunk":"made","stream_id":"s1"})"},
        {"aiskill-stream-done", R"({"stream_id":"s1"})"}}},
      {"/fail",
       "HTTP 500: " + fail_body,
       {{"aiskill-stream-error", R"({"body":")" + fail_body + R"(","status":500,"stream_id":"s1"})"}}},
      {"/fail-chinese",
       "HTTP 502: " + chinese,
       {{"aiskill-stream-error", R"({"body":")" + chinese + R"(","status":502,"stream_id":"s1"})"}}},
  };
  // For each route, compares the call's answer and only the events it added.
  for (const auto& c : cases) {
    size_t before = events().size();
    auto answer = harness_.call("aiskill_http_post_stream", stream_args(c.path));
    if (c.error.empty()) {
      // A successful stream answers with the literal text "null".
      EXPECT_EQ(answer, "null") << c.path;
    } else {
      ASSERT_FALSE(answer) << c.path;
      EXPECT_EQ(answer.error(), c.error) << c.path;
    }
    auto all = events();
    // Slices off the events that earlier cases left behind.
    EXPECT_EQ(std::vector(all.begin() + static_cast<long>(before), all.end()), c.events) << c.path;
  }
}

TEST_F(RelayTest, StreamThatBreaksOffReportsTheClientsText) {
  // When the body breaks off, the call fails. Its error text after the fixed prefix must reappear
  // verbatim as the error field of the final event.
  auto answer = harness_.call("aiskill_http_post_stream", stream_args("/broken"));
  ASSERT_FALSE(answer);
  ASSERT_TRUE(answer.error().starts_with("Stream read error: ")) << answer.error();
  std::string text = answer.error().substr(std::string("Stream read error: ").size());
  auto got = events();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().first, "aiskill-stream-error");
  EXPECT_EQ(got.back().second, json({{"error", text}, {"stream_id", "s1"}}).dump());
}

// Every case fails before anything is sent. The same input is also tried on the whole-reply
// command, and afterwards no event may exist and /echo must never have been hit.
TEST_F(RelayTest, RequestsThatCannotGoOutEmitNothing) {
  struct Case {
    json args;
    std::string error_start;
  };
  const Case cases[] = {
      {stream_args("/echo", {{"X-Evil", "a\r\nX-Injected: 1"}}), "HTTP request failed: invalid HTTP header value for X-Evil"},
      {stream_args("/echo", {{"Bad Name", "v"}}), "HTTP request failed: invalid HTTP header name \"Bad Name\""},
      {{{"url", "file:///etc/passwd"}, {"headers", json::object()}, {"body", ""}, {"streamId", "s1"}},
       "HTTP request failed: "},
      {{{"url", "http://127.0.0.1:1/x"}, {"headers", json::object()}, {"body", ""}, {"streamId", "s1"}},
       "HTTP request failed: "},
      {stream_args("/echo", {{"X-Number", 1}}), "invalid args `headers` for command `aiskill_http_post_stream`: "},
      // More than the client can put in a request head: refused by name, not as "Out of memory".
      {stream_args("/echo", {{"X-Big", std::string(1000000, 'v')}}),
       "HTTP request failed: the request headers exceed 1000000 bytes"},
  };
  // The cases are, in order: a CRLF in a header value, a space in a header name, a file URL, a
  // refused port, a number where a string header is required, and a 1,000,000-byte header value.
  for (const auto& c : cases) {
    std::string error = harness_.err("aiskill_http_post_stream", c.args);
    EXPECT_TRUE(error.starts_with(c.error_start)) << error;
    // The whole-reply command takes the same arguments minus streamId.
    json plain = c.args;
    plain.erase("streamId");
    error = harness_.err("aiskill_http_post_non_streaming", plain);
    // Argument errors name the command, so only their expected prefix changes. Request errors are
    // shared word for word.
    std::string expected = c.error_start.starts_with("invalid args")
                               ? "invalid args `headers` for command `aiskill_http_post_non_streaming`: "
                               : c.error_start;
    EXPECT_TRUE(error.starts_with(expected)) << error;
  }
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(requests_, 0);
}

TEST_F(RelayTest, WholeReplyCarriesStatusHeadersAndDecodedText) {
  // A 404 is returned as a normal reply with its status, not as an error. Its GBK body comes back
  // decoded, and header names are lowercased.
  auto reply = harness_.ok("aiskill_http_post_non_streaming", {{"url", url("/missing")}, {"headers", json::object()}, {"body", ""}});
  EXPECT_EQ(reply["status"], 404);
  EXPECT_EQ(reply["body"], "中文");
  // Of the two X-Dup values, the later one is kept. The non-ASCII X-High value comes back empty.
  EXPECT_EQ(reply["headers"]["x-dup"], "two");
  EXPECT_EQ(reply["headers"]["x-high"], "");
  EXPECT_EQ(reply["headers"]["content-type"], "text/plain; charset=GBK");
  // The raw answer text must start with the body key, which pins its key order.
  EXPECT_TRUE(harness_.call("aiskill_http_post_non_streaming",
                            {{"url", url("/missing")}, {"headers", json::object()}, {"body", ""}})
                  ->starts_with("{\"body\":\"中文\",\"headers\":{"));
}

TEST_F(RelayTest, SendsOnlyTheCallersHeadersAndBody) {
  const std::pair<json, std::string> cases[] = {
      {json::object(), "none"},
      {{{"Content-Type", "application/json"}, {"X-Custom", "v\t1"}}, "application/json"},
  };
  for (const auto& [headers, content_type] : cases) {
    // The body is 2 << 20 = 2,097,152 bytes. Even so, no Expect header may be added, and no
    // Content-Type either unless the caller gave one.
    auto reply = harness_.ok("aiskill_http_post_non_streaming",
                             {{"url", url("/echo")}, {"headers", headers}, {"body", std::string(2 << 20, 'b')}});
    json seen = json::parse(reply["body"].get<std::string>());
    EXPECT_EQ(seen["content_type"], content_type);
    EXPECT_EQ(seen["expect"], "none");
    EXPECT_EQ(seen["size"], 2 << 20);
    if (headers.contains("X-Custom")) {
      // A tab inside a header value must pass through unchanged.
      EXPECT_EQ(seen["custom"], "v\t1");
    }
  }
}

TEST_F(RelayTest, RedirectsFollowTheFetchRules) {
  // 301, 302 and 303 turn the POST into a GET without a body; 307 and 308 repeat it whole.
  const std::pair<int, json> cases[] = {
      {301, {{"method", "GET"}, {"body", ""}, {"length", ""}}},
      {302, {{"method", "GET"}, {"body", ""}, {"length", ""}}},
      {303, {{"method", "GET"}, {"body", ""}, {"length", ""}}},
      {307, {{"method", "POST"}, {"body", "payload"}, {"length", "7"}}},
      {308, {{"method", "POST"}, {"body", "payload"}, {"length", "7"}}},
  };
  for (const auto& [status, expected] : cases) {
    // The 7-byte body "payload" explains the expected Content-Length of "7" when a redirect
    // repeats the POST.
    json args = {{"url", url("/moved/" + std::to_string(status))}, {"headers", json::object()}, {"body", "payload"}};
    auto reply = harness_.ok("aiskill_http_post_non_streaming", args);
    EXPECT_EQ(reply["status"], 200) << status;
    EXPECT_EQ(json::parse(reply["body"].get<std::string>()), expected) << status;
    // The same redirect is streamed under id "r". The joined chunks must parse to the same JSON as
    // the whole reply.
    args["streamId"] = "r";
    size_t from = events().size();
    EXPECT_EQ(harness_.ok("aiskill_http_post_stream", args), nullptr) << status;
    std::string streamed;
    for (size_t i = from; i < events().size(); ++i) {
      if (events()[i].first == "aiskill-stream-chunk") streamed += json::parse(events()[i].second)["chunk"].get<std::string>();
    }
    EXPECT_EQ(json::parse(streamed), expected) << status;
  }
}

TEST_F(RelayTest, AReplyCutOffInsideItsHeadIsAnError) {
  // Each case is a reply head cut off at one point. Both commands must fail with a request error
  // and emit no event, including when only an interim 100 reply arrived.
  const std::pair<const char*, std::string> cuts[] = {
      {"after the status line", "HTTP/1.1 200 OK\r\n"},
      {"after a header", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"},
      {"inside a header", "HTTP/1.1 200 OK\r\nContent-Type: text/pl"},
      {"inside the status line", "HTTP/1.1 20"},
      {"after an interim reply", "HTTP/1.1 100 Continue\r\n\r\n"},
      {"inside the head after an interim reply", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"},
  };
  for (const auto& [where, bytes] : cuts) {
    // The peer writes only these bytes for the connection it accepts.
    LoopbackRawPeer peer([&bytes](int fd) { send_all(fd, bytes); });
    json args = {{"url", peer.url()}, {"headers", json::object()}, {"body", "{}"}};
    EXPECT_TRUE(harness_.err("aiskill_http_post_non_streaming", args).starts_with("HTTP request failed: ")) << where;
    args["streamId"] = "s1";
    EXPECT_TRUE(harness_.err("aiskill_http_post_stream", args).starts_with("HTTP request failed: ")) << where;
    EXPECT_TRUE(events().empty()) << where;
  }
}

TEST_F(RelayTest, StreamGathersWhatArrivesTogetherAndSendsATrickleAtOnce) {
  // 20,000 one-character chunks in one write: a handful of events, never one per chunk.
  std::string body, wire = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 20000; ++i) {
    const char c = static_cast<char>('a' + i % 26);
    body.push_back(c);
    wire += std::string("1\r\n") + c + "\r\n";
  }
  wire += "0\r\n\r\n";
  {
    LoopbackRawPeer peer([&wire](int fd) { send_all(fd, wire); });
    json args = {{"url", peer.url()}, {"headers", json::object()}, {"body", "{}"}, {"streamId", "s1"}};
    EXPECT_EQ(harness_.ok("aiskill_http_post_stream", args), nullptr);
  }
  auto got = events();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().first, "aiskill-stream-done");
  std::string joined;
  for (size_t i = 0; i + 1 < got.size(); ++i) joined += json::parse(got[i].second)["chunk"].get<std::string>();
  EXPECT_EQ(joined, body);
  // 20,000 chunks may produce at most 40 events, so adjacent chunks must have been merged.
  EXPECT_LE(got.size(), 40u);

  // A peer that sends its next piece only once the last one was relayed: a relay that waited
  // for more text to gather would never finish.
  const size_t before = got.size();
  // Waits up to 10 s for at least count events beyond those present before the trickle began.
  auto relayed = [&](size_t count) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (events().size() < before + count && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return events().size() >= before + count;
  };
  LoopbackRawPeer trickle([&](int fd) {
    send_all(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    for (size_t i = 1; i <= 3; ++i) {
      send_all(fd, "3\r\n\xE4\xB8\xAD\r\n");  // 中
      // If the relay held a piece back, the peer gives up without sending the terminator, and the
      // event comparison below fails.
      if (!relayed(i)) return;
    }
    send_all(fd, "0\r\n\r\n");
  });
  json args = {{"url", trickle.url()}, {"headers", json::object()}, {"body", "{}"}, {"streamId", "s2"}};
  EXPECT_EQ(harness_.ok("aiskill_http_post_stream", args), nullptr);
  got = events();
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"aiskill-stream-chunk", R"({"chunk":"中","stream_id":"s2"})"},
      {"aiskill-stream-chunk", R"({"chunk":"中","stream_id":"s2"})"},
      {"aiskill-stream-chunk", R"({"chunk":"中","stream_id":"s2"})"},
      {"aiskill-stream-done", R"({"stream_id":"s2"})"},
  };
  // Exactly one chunk event per piece, then done.
  EXPECT_EQ(std::vector(got.begin() + static_cast<long>(before), got.end()), expected);
}

TEST(TextDecode, FollowsTheNamedCharsetAndTheByteOrderMark) {
  struct Case {
    std::string body;
    std::string content_type;
    std::string text;
  };
  // Cases cover a quoted and lower-cased charset, a missing charset, a byte-order mark that
  // overrides a named charset, an unknown name, and invalid bytes. The expected texts show that
  // invalid input becomes a substitute sequence rather than being dropped.
  const Case cases[] = {
      {"plain", "", "plain"},
      {"\xD6\xD0\xCE\xC4", "text/plain; charset=\"gb2312\"", "中文"},
      {"\xA4\xA4\xA4\xE5", "text/html;charset=big5", "中文"},
      {"\x80\xE9", "text/plain; charset=ISO-8859-1", "€é"},  // the web's latin1 is windows-1252
      {"\xEF\xBB\xBFok", "text/plain; charset=gbk", "ok"},    // a byte-order mark decides
      {"\xFF\xFE\x2D\x4E", "", "中"},
      {"\xFE\xFF\x4E\x2D", "", "中"},
      {"ab\xFF", "text/plain; charset=no-such-thing", "ab\xEF\xBF\xBD"},
      {"\xD6\xD0\xFF", "text/plain; charset=gbk", "中\xEF\xBF\xBD"},
      {"x", "text/plain; charset=iso-2022-kr", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(aiskill::decode_body_text(c.body, c.content_type), c.text) << c.content_type;
}

}  // namespace

namespace {

// The quoted output must parse back to the input and must match the JSON library's dump byte for
// byte. This pins which characters get escaped and how: all 32 controls, DEL, quotes, backslashes,
// and multibyte text.
TEST(JsonString, EscapesWhatJsonRequiresAndKeepsTheRest) {
  std::string all_controls;
  for (int c = 0; c < 0x20; ++c) all_controls += static_cast<char>(c);
  const std::string cases[] = {"", "plain ascii text longer than eight", "引号\"与\\反斜杠", all_controls,
                               "tab\there\nnewline 汉字 \x7f end", std::string(37, '"')};
  for (const auto& text : cases) {
    std::string out;
    core::append_quoted_utf8(out, text);
    EXPECT_EQ(core::json::parse(out).get<std::string>(), text);
    EXPECT_EQ(out, core::json(text).dump());
  }
}

}  // namespace
