// Parsing a streamed answer, whatever the network's cut of it.
#include <gmock/gmock.h>

#include "assistant/sse_parser.h"
#include "tests/support/fake_messages_service.h"

namespace testing_support {
namespace {

using assistant::CompletedCall;
using assistant::StreamParser;

// Records every text piece and every completed tool call in the order the parser hands them over,
// so a test can compare them against expected lists.
struct Recorder : assistant::StreamSink {
  std::vector<std::string> texts;
  std::vector<CompletedCall> calls;
  void text(std::string_view t) override { texts.emplace_back(t); }
  void tool_call(CompletedCall&& c) override { calls.push_back(std::move(c)); }
};

// Holds the results of one parse: what the sink saw, the turn's text state, and the parser's own
// totals, which are read after finish.
struct Parsed {
  Recorder sink;
  assistant::TurnText turn;
  std::string iteration_text;
  size_t events = 0;
};

// Feeds the body in pieces of `piece` bytes (0: whole), then ends the stream.
std::unique_ptr<Parsed> parse(std::string_view body, size_t piece = 0) {
  // The sink and the turn live in the heap object, so the references the parser takes stay valid
  // while it runs.
  auto out = std::make_unique<Parsed>();
  StreamParser parser(out->sink, out->turn, 1, std::chrono::seconds(30));
  // Piece 0 means a single feed. Setting the size to body.size() + 1 makes the first substr take
  // the whole body. An empty body feeds nothing at all.
  if (piece == 0) piece = body.size() + 1;
  // substr clamps the last piece to what is left. A 10-byte body with piece 3 is fed as 3, 3, 3
  // and 1 bytes.
  for (size_t at = 0; at < body.size(); at += piece) parser.feed(body.substr(at, piece));
  // The stream is ended before iteration_text and events are read, so those totals cover the whole
  // body.
  parser.finish();
  out->iteration_text = parser.iteration_text();
  out->events = parser.events();
  return out;
}

// Builds one named SSE event whose data is the given JSON text, framed the way the fake service
// frames its answers.
std::string sse(std::string_view name, const char* data) { return FakeMessagesService::sse(name, core::json::parse(data)); }

// The body is the third piece of each of two text answers, followed by every piece of a tool
// answer. That answer's input JSON is split across three deltas, inside the key "type" and between
// 玄 and 幻.
TEST(StreamParserTest, AnyCutOfTheBodyGivesTheSameTextAndCalls) {
  std::string body = FakeMessagesService::text_answer({"他抬起头，", "看向远方"}).pieces[2] +
                     FakeMessagesService::text_answer({"看向远方"}).pieces[2];
  for (const auto& p : FakeMessagesService::tool_answer("toolu_1", "write_outline_file",
                                                        {R"({"filename":"ty)", R"(pe","content":"玄)", R"(幻"})"},
                                                        "好的")
                           .pieces)
    body += p;
  // Sizes 1, 2 and 3 cut through SSE lines and through the three-byte characters. Size 0 feeds the
  // whole body at once. Every cut must give the same result.
  for (size_t piece : {1, 2, 3, 5, 7, 64, 0}) {
    SCOPED_TRACE(piece);
    auto r = parse(body, piece);
    EXPECT_EQ(r->sink.texts, (std::vector<std::string>{"他抬起头，", "看向远方", "好的"}));
    EXPECT_EQ(r->iteration_text, "他抬起头，看向远方好的");
    EXPECT_TRUE(r->turn.has_text);
    ASSERT_EQ(r->sink.calls.size(), 1u);
    EXPECT_EQ(r->sink.calls[0].id, "toolu_1");
    EXPECT_EQ(assistant::parse_tool_input(r->sink.calls[0].input),
              core::json::parse(R"({"filename":"type","content":"玄幻"})"));
    // from_stop shows that the call was completed by its block's stop event.
    EXPECT_TRUE(r->sink.calls[0].from_stop);
  }
}

TEST(StreamParserTest, EventKindsAndTheirEffects) {
  // Each case is one body, the text pieces and iteration text it must give, and the tool calls it
  // must run.
  struct Case {
    std::string name;
    std::string body;
    std::vector<std::string> texts;
    std::string iteration_text;
    std::vector<std::pair<std::string, std::string>> calls;  // name, compact input
  } cases[] = {
      {"stop without a started tool, done marker, comments and bad JSON",
       sse("content_block_stop", R"({"index":0})") + "data: [DONE]\n\n" + ": keep-alive\n\n" +
           "event: content_block_delta\ndata: {not json\n\n",
       {}, "", {}},
      {"tool input that is not JSON runs with an empty object",
       sse("content_block_start", R"({"content_block":{"type":"tool_use","id":"t1","name":"get_plot_events"}})") +
           sse("content_block_delta", R"({"delta":{"type":"input_json_delta","partial_json":"{\"a\":"}})") +
           sse("content_block_stop", "{}"),
       {}, "", {{"get_plot_events", "{}"}}},
      {"relay: only the last of two tool calls runs, at the end; no arguments means {}",
       sse("chunk", R"({"content":"中转","delta":{"tool_calls":[{"id":"a","function":{"name":"read_chapter","arguments":"{\"chapter_id\":\"c1\"}"}}]}})") +
           sse("delta", R"({"delta":{"tool_calls":[{"id":"b","function":{"name":"get_book_context"}}]}})"),
       {"中转"}, "中转", {{"get_book_context", "{}"}}},
      {"a whole message with a tool_use block",
       sse("message", R"({"message":{"content":[{"type":"text","text":"不显示"},{"type":"tool_use","id":"m1","name":"write_outline_file","input":{"z":1,"a":"甲"}}]}})"),
       {}, "", {{"write_outline_file", R"({"a":"甲","z":1})"}}},
      {"an error event without text changes nothing; other events with text are shown",
       sse("error", R"({"error":{"type":"overloaded_error"}})") + sse("ping", R"({"text":"看"})") +
           sse("message_end", R"({"text":"忽略"})"),
       {"看"}, "看", {}},
      {"fallback: one JSON answer with text and a tool call; texts stay out of the answer",
       R"({"content":[{"type":"text","text":"整段"},{"type":"tool_use","id":"f1","name":"terminal_exec","input":{"command":"ls"}}],"text":"顶层"})",
       {"整段", "顶层"}, "", {{"terminal_exec", R"({"command":"ls"})"}}},
      {"invalid bytes become U+FFFD", sse("x", R"({"text":"a"})").replace(24, 1, "\xff"), {"\xEF\xBF\xBD"}, "\xEF\xBF\xBD", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case is fed in 3-byte pieces, so each event is also split across feeds.
    auto r = parse(c.body, 3);
    EXPECT_EQ(r->sink.texts, c.texts);
    EXPECT_EQ(r->iteration_text, c.iteration_text);
    std::vector<std::pair<std::string, std::string>> calls;
    // Inputs are compared in compact form with sorted keys. The whole-message case gives
    // {"z":1,"a":"甲"} and expects {"a":"甲","z":1}.
    for (const auto& call : r->sink.calls) calls.emplace_back(call.name, core::to_compact(assistant::parse_tool_input(call.input)));
    EXPECT_EQ(calls, c.calls);
  }
}

// last_content marks the most recent text or tool activity, and the deadline runs from that mark.
TEST(StreamParserTest, OnlyTextAndToolActivityMoveTheDeadline) {
  Recorder sink;
  assistant::TurnText turn;
  StreamParser parser(sink, turn, 1, std::chrono::milliseconds(1000));
  auto start = parser.last_content();
  // The 5 ms pause means a moved mark compares strictly greater than start.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  parser.feed(sse("ping", R"({"text":"不算"})") + sse("message_start", R"({"message":{"content":[]}})"));
  // A ping that carries text and a message_start both leave the mark unchanged.
  EXPECT_EQ(parser.last_content(), start);
  parser.feed(sse("content_block_delta", R"({"delta":{"type":"text_delta","text":""}})"));
  // A text delta moves the mark even when its text is empty.
  EXPECT_GT(parser.last_content(), start);
  // The deadline is the mark plus the 1000 ms given to the constructor.
  EXPECT_EQ(parser.deadline(), parser.last_content() + std::chrono::milliseconds(1000));
  // Three events were fed: ping, message_start and content_block_delta. Each ended with a blank
  // line, so nothing is left buffered.
  EXPECT_EQ(parser.events(), 3u);
  EXPECT_EQ(parser.buffered_bytes(), 0u);
}

}  // namespace
}  // namespace testing_support
