// Whole chat turns against the scripted messages service.
#include <gmock/gmock.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <regex>

#include <fmt/format.h>

#include "tests/assistant/chat_fixture.h"
#include "tests/support/loopback_socket.h"

namespace testing_support {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Matches a lowercase version-4 UUID: the third group starts with 4 and the fourth with 8, 9, a or
// b. The request id must have this form.
const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// Keeps only the protocol, auth and billing headers, in the order the request carried them.
// ElementsAre then checks both which of them were sent and their order. x-api-key is listed so it
// would show up if it were ever sent next to Authorization.
std::vector<std::string> header_names(const ReceivedRequest& r) {
  std::vector<std::string> out;
  for (const auto& [n, v] : r.headers) {
    if (n == "anthropic-version" || n == "content-type" || n == "Authorization" || n == "x-api-key" ||
        n.starts_with("X-Plotwick"))
      out.push_back(n);
  }
  return out;
}

// Every answer is text only, so each one draws a nudge until the fixture's default limits end the
// turn after the fifteenth request.
TEST_F(ChatTest, TextOnlyModelIsNudgedUntilTheFifteenthRequest) {
  fake_.set_fallback(FakeMessagesService::text_answer({"好的，", "马上写。"}));
  send_and_wait(send_args("写个开头"));

  auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 15u);
  const auto& first = requests[0];
  EXPECT_EQ(first.method, "POST");
  EXPECT_EQ(first.target, "/v1/messages");
  EXPECT_THAT(header_names(first),
              ElementsAre("anthropic-version", "content-type", "Authorization", "X-Plotwick-User-Id",
                          "X-Plotwick-Module", "X-Plotwick-Request-Id", "X-Plotwick-Operation-Id"));
  EXPECT_EQ(first.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(first.header("content-type"), "application/json");
  EXPECT_EQ(first.header("Authorization"), "Bearer tok-secret-123");
  EXPECT_EQ(first.header("X-Plotwick-User-Id"), "u-1");
  EXPECT_EQ(first.header("X-Plotwick-Module"), "writer");
  EXPECT_EQ(first.header("X-Plotwick-Operation-Id"), "op-9");
  // Each request gets a fresh id, so the first and second differ. Retries of one request keep
  // theirs, as a later test checks.
  EXPECT_TRUE(std::regex_match(*first.header("X-Plotwick-Request-Id"), kUuid));
  EXPECT_NE(first.header("X-Plotwick-Request-Id"), requests[1].header("X-Plotwick-Request-Id"));

  // Keys in ascending order, the conversation, then the prompt with its slots and the tools.
  EXPECT_THAT(first.body, StartsWith(R"({"max_tokens":8192,"messages":[{"content":"写个开头","role":"user"}],)"
                                     R"("model":"model-x","stream":true,"system":"你是一个专业的 AI 写作助手)"));
  auto body = first.json();
  const std::string system = body["system"];
  EXPECT_THAT(system, HasSubstr("- 书名: 长夜行\n- 当前章节: 第一章\n- 当前章节字数: 0 字"));
  EXPECT_THAT(system, HasSubstr("- 你当前操作的书籍是: 长夜行 (book_id: book-1)"));
  EXPECT_THAT(system, HasSubstr("~/Documents/Tandrel/books/{book_id}/outline/"));
  EXPECT_EQ(body["tools"].size(), 9u);

  // The second request carries the first answer and the nudge.
  EXPECT_EQ(requests[1].json()["messages"],
            core::json::parse(R"([{"content":"写个开头","role":"user"},{"content":"好的，马上写。","role":"assistant"},)"
                              R"({"content":"请继续，直接调用工具完成任务。","role":"user"}])"));

  // One message_start, two deltas for each of the 15 answers, and one message_end make 32 events.
  // The nudges are never streamed.
  auto events = raw_stream();
  ASSERT_EQ(events.size(), 1u + 30u + 1u);
  EXPECT_EQ(events.front(), R"({"type":"message_start","role":"user","content":"写个开头"})");
  EXPECT_EQ(events[1], R"({"type":"delta","text":"好的，"})");
  EXPECT_EQ(events.back(), R"({"type":"message_end"})");

  auto h = history();
  ASSERT_EQ(h.size(), 2u);
  // Two history entries: the user's, then one assistant entry that concatenates all fifteen
  // answers with an empty tool_calls list.
  EXPECT_EQ(h[0].size(), 4u);  // no tool_calls on the user entry
  EXPECT_EQ(h[1]["role"], "assistant");
  EXPECT_EQ(h[1]["tool_calls"], core::json::array());
  std::string all;
  for (int i = 0; i < 15; ++i) all += "好的，马上写。";
  EXPECT_EQ(h[1]["content"], all);

  // The stored list ends with the last nudge; the next message is appended to it.
  fake_.set_fallback(FakeMessagesService::text_answer({"嗯"}));
  // With no nudges the follow-up turn makes exactly one request, whose messages list shows what
  // the first turn left behind.
  set_limits([](auto& l) { l.nudge_rounds = 0; });
  send_and_wait(send_args("下一步"));
  auto next = fake_.requests().back().json()["messages"];
  // The stored list is the user message plus 14 answer/nudge pairs, 1 + 14 × 2 = 29 entries,
  // ending with a nudge. Appending 下一步 makes 30, at indexes 28 and 29.
  ASSERT_EQ(next.size(), 30u);
  EXPECT_EQ(next[28], core::json::parse(R"({"content":"请继续，直接调用工具完成任务。","role":"user"})"));
  EXPECT_EQ(next[29], core::json::parse(R"({"content":"下一步","role":"user"})"));
}

// The chapter text 风起青萍之末 is counted as 6, one per character, not its 18 UTF-8 bytes. A missing
// bookTitle becomes 未知, while an empty chapterTitle stays empty.
TEST_F(ChatTest, PromptCountsTheOpenChapterAndDefaultsMissingTitles) {
  set_limits([](auto& l) { l.nudge_rounds = 0; });
  std::string book = harness_.ok("create_book", {{"book", {{"title", "长夜行"}}}})["id"];
  auto chapter = harness_.ok("create_chapter", {{"chapter", {{"bookId", book}, {"title", "序"}, {"content", "风起青萍之末"}}}});
  auto args = send_args("看看这一章", book);
  args["chapterId"] = chapter["id"];
  args.erase("bookTitle");
  args["chapterTitle"] = "";
  send_and_wait(args);
  const std::string system = fake_.requests().back().json()["system"];
  EXPECT_THAT(system, HasSubstr("- 书名: 未知\n- 当前章节: \n- 当前章节字数: 6 字\n"));
  EXPECT_THAT(system, HasSubstr("- 所有 CLI 命令必须使用 --book-id " + book + "\n"));
}

// The executor runs off the test thread, so it records each call under a mutex. A failing
// get_plot_events checks that an error result is still fed back, prefixed with "Error: ".
TEST_F(ChatTest, ToolCallsRunAsTheyCloseAndTheirResultsAreFedBack) {
  set_limits([](auto& l) { l.nudge_rounds = 1; });
  std::mutex m;
  std::vector<std::pair<std::string, core::json>> seen;
  state().set_tool_executor([&](const assistant::ToolInvocation& call) -> core::Result<std::string> {
    std::lock_guard lock(m);
    seen.emplace_back(call.book_id, call.input);
    if (call.name == "get_plot_events") return core::fail("读取失败");
    return "已写入 " + call.input.value("filename", "");
  });
  // Two tool calls in one response; the first input arrives in three pieces, and a
  // character of the text is split between two network pieces.
  auto first = FakeMessagesService::tool_answer("toolu_1", "write_outline_file",
                                                {R"({"filename":)", R"("type","content")", R"(:"玄幻"})"}, "先看看设定");
  // Cuts the text piece one byte into the UTF-8 bytes of 设, so that character is split across two
  // network pieces. The stream must still show it whole in one delta.
  std::string text_block = first.pieces[1];
  size_t cut = text_block.find("设") + 1;
  first.pieces[1] = text_block.substr(0, cut);
  first.pieces.insert(first.pieces.begin() + 2, text_block.substr(cut));
  auto second = FakeMessagesService::tool_answer("toolu_2", "get_plot_events", {"{}"});
  // Drops the first reply's message_stop and appends the second call's pieces. The two tool_use
  // blocks then arrive in one response, ending with the second's message_stop.
  first.pieces.pop_back();  // message_stop comes after the second block
  first.pieces.insert(first.pieces.end(), second.pieces.begin(), second.pieces.end());
  fake_.push(first);
  fake_.push(FakeMessagesService::text_answer({"写好了"}));
  send_and_wait(send_args("设定类型为玄幻"));

  // Each tool_result follows its own tool_call before the next call appears, so a call runs as
  // soon as its block closes. Inputs are shown with sorted keys once fully assembled.
  EXPECT_EQ(raw_stream(),
            (std::vector<std::string>{
                R"({"type":"message_start","role":"user","content":"设定类型为玄幻"})",
                R"({"type":"delta","text":"先看看设定"})",
                R"({"type":"tool_call","tool_call":{"id":"toolu_1","name":"write_outline_file","input":{"content":"玄幻","filename":"type"}}})",
                R"({"type":"tool_result","tool_call_id":"toolu_1","output":"已写入 type"})",
                R"({"type":"tool_call","tool_call":{"id":"toolu_2","name":"get_plot_events","input":{}}})",
                R"({"type":"tool_result","tool_call_id":"toolu_2","output":"Error: 读取失败"})",
                R"({"type":"delta","text":"写好了"})",
                R"({"type":"message_end"})"}));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, "book-1");

  // The second request replays the assistant's text and both tool_use blocks in one assistant
  // message. Both results follow in one user message, in call order.
  auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(core::to_compact(requests[1].json()["messages"]),
            R"([{"content":"设定类型为玄幻","role":"user"},)"
            R"({"content":[{"text":"先看看设定","type":"text"},)"
            R"({"id":"toolu_1","input":{"content":"玄幻","filename":"type"},"name":"write_outline_file","type":"tool_use"},)"
            R"({"id":"toolu_2","input":{},"name":"get_plot_events","type":"tool_use"}],"role":"assistant"},)"
            R"({"content":[{"content":"已写入 type","tool_use_id":"toolu_1","type":"tool_result"},)"
            R"({"content":"Error: 读取失败","tool_use_id":"toolu_2","type":"tool_result"}],"role":"user"}])");
  // History joins the text of both responses; tool results are not part of the stored content.
  EXPECT_EQ(history()[1]["content"], "先看看设定写好了");
}

// The fallback answers every request with a tool call, so the turn never ends on its own. It stops
// after 21 requests with the "too many tool calls" error.
TEST_F(ChatTest, TheTwentySecondRequestIsNeverMade) {
  // The default executor runs the tool: the book has no plot events yet.
  fake_.set_fallback(FakeMessagesService::tool_answer("toolu_x", "get_plot_events", {"{}"}));
  send_and_wait(send_args("整理剧情"));

  EXPECT_EQ(fake_.request_count(), 21u);
  auto events = raw_stream();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[2], R"({"type":"tool_result","tool_call_id":"toolu_x","output":"粗纲事件列表为空，暂无剧情节点。"})");
  EXPECT_EQ(events[events.size() - 2], R"({"type":"error","message":"工具调用次数过多，已停止"})");
  EXPECT_EQ(events.back(), R"({"type":"message_end"})");
  // A failed turn stores nothing: the next message starts from the history alone.
  EXPECT_EQ(history()[1]["content"], "");
  set_limits([](auto& l) { l.nudge_rounds = 0; });
  fake_.set_fallback(FakeMessagesService::text_answer({"好"}));
  send_and_wait(send_args("再来"));
  EXPECT_EQ(fake_.requests().back().json()["messages"],
            core::json::parse(R"([{"content":"整理剧情","role":"user"},{"content":"","role":"assistant"},)"
                              R"({"content":"再来","role":"user"}])"));
}

// A 5 ms pause keeps the three retries of the connection cases quick.
TEST_F(ChatTest, FailedTurnsEndWithOneErrorEvent) {
  set_limits([](auto& l) { l.retry_pause = std::chrono::milliseconds(5); });
  struct Case {
    std::string name;
    std::function<void(core::json&)> setup;
    size_t requests;
    std::string message_prefix;
  } cases[] = {
      {"status 401 with body",
       [&](core::json&) {
         FakeReply r;
         r.status = 401;
         r.reason = "Unauthorized";
         r.content_type = "application/json";
         r.chunked = false;
         r.pieces = {R"({"error":"bad token"})"};
         fake_.push(r);
       },
       1, R"(API 错误 401 Unauthorized: {"error":"bad token"})"},
      {"closed port", [](core::json& args) { args["baseUrl"] = closed_port_url(); }, 0, "API 请求失败（重试3次）: "},
      {"connection dropped before any answer three times",
       [&](core::json&) {
         FakeReply r;
         r.close_at_once = true;
         for (int i = 0; i < 3; ++i) fake_.push(r);
       },
       3, "API 请求失败（重试3次）: "},
      {"control character in the token", [](core::json& args) { args["apiKey"] = "tok\r\nX-Injected: 1"; }, 0,
       "请求头 Authorization 含有控制字符，未发送请求"},
      {"control character in a billing id", [](core::json& args) { args["plotwickModule"] = "w\nx"; }, 0,
       "请求头 X-Plotwick-Module 含有控制字符，未发送请求"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before_requests = fake_.request_count();
    size_t before_events = raw_stream().size();
    auto args = send_args("你好");
    c.setup(args);
    send_and_wait(args);
    EXPECT_EQ(fake_.request_count() - before_requests, c.requests);
    auto events = stream();
    // Every case adds exactly message_start, error and message_end to the stream.
    ASSERT_EQ(events.size() - before_events, 3u);
    EXPECT_EQ(events[before_events]["type"], "message_start");
    EXPECT_EQ(events[before_events + 1]["type"], "error");
    EXPECT_THAT(events[before_events + 1]["message"].get<std::string>(), StartsWith(c.message_prefix));
    EXPECT_EQ(events[before_events + 2]["type"], "message_end");
  }
  // No request in any case carried the header the token tried to inject.
  for (const auto& r : fake_.requests()) EXPECT_FALSE(r.header("X-Injected"));
}

// An answer past the bound (many pieces, or one event that never ends) ends the turn with an
// error; nothing of it is kept in the history.
TEST_F(ChatTest, AnAnswerPastTheBoundEndsTheTurnWithAnError) {
  // The first reply streams 50 pieces of 100 bytes, 5000 in all. The second is a single 3000-byte
  // event with no closing quote or blank line, held open. Both pass the 1000-byte bound.
  set_limits([](auto& l) {
    l.nudge_rounds = 0;
    l.max_answer_bytes = 1000;
  });
  FakeReply unending;
  unending.pieces = {"event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,"
                     "\"delta\":{\"type\":\"text_delta\",\"text\":\"" + std::string(3000, 'a')};
  unending.hold_open = true;
  const FakeReply replies[] = {FakeMessagesService::text_answer(std::vector<std::string>(50, std::string(100, 'a'))),
                               unending};
  for (const auto& reply : replies) {
    size_t before = raw_stream().size();
    fake_.push(reply);
    send_and_wait(send_args("写"));
    // Closes the held connection of the unending reply so it does not linger into the next case.
    // For the first reply it does nothing.
    fake_.release_held();
    auto events = stream();
    ASSERT_GE(events.size(), before + 3);
    size_t text = 0;
    for (size_t i = before; i < events.size(); ++i)
      if (events[i]["type"] == "delta") text += events[i]["text"].get<std::string>().size();
    // Shown text may go a little past the bound but stays under 1100 bytes before the error stops
    // the stream.
    EXPECT_LE(text, 1100u);
    EXPECT_EQ(events[events.size() - 2],
              core::json({{"type", "error"}, {"message", "AI 回复过长（超过 1000 字节），已停止本轮生成"}}));
    EXPECT_EQ(events.back()["type"], "message_end");
    EXPECT_EQ(history().back()["content"], "");
  }
}

// A reply of `calls` tool calls, each with an input of exactly `input_bytes` bytes.
FakeReply calls_reply(const std::string& tag, int calls, size_t input_bytes) {
  FakeReply reply;
  for (int i = 0; i < calls; ++i) {
    // The prefix is 30 bytes and `"}` adds 2, so the padding is input_bytes − 32. For 900 that is
    // 868 'a's, making the input exactly 900 bytes. input_bytes needs to be at least 32.
    std::string input = R"({"filename":"type","content":")";
    input += std::string(input_bytes - input.size() - 2, 'a') + "\"}";
    auto one = FakeMessagesService::tool_answer(fmt::format("{}_{}", tag, i), "write_outline_file", {input});
    // Each call's own message_stop is dropped, and one is added at the end so all calls sit in one
    // response.
    one.pieces.pop_back();  // message_stop comes after the last call
    reply.pieces.insert(reply.pieces.end(), one.pieces.begin(), one.pieces.end());
  }
  reply.pieces.push_back(FakeMessagesService::sse("message_stop", {{"type", "message_stop"}}));
  return reply;
}

// Tool input past its bounds (one call's, one reply's, the turn's) ends the turn with an error,
// however it arrives; nothing of the turn is kept for the next one, which works as before.
TEST_F(ChatTest, ToolInputPastItsBoundsEndsTheTurnAndLeavesTheNextOneWhole) {
  // Endless streams 4000+ bytes into one call and whole carries 1500 in one event, both over 1000.
  // The reply case has 3 × 900: two calls run (1800), and the third would make 2700 > 2500. The
  // turn case has three replies of 2 × 900: four calls run (3600), and the fifth would make 4500 >
  // 4000.
  set_limits([](auto& l) {
    l.nudge_rounds = 0;
    l.max_call_input_bytes = 1000;
    l.max_reply_input_bytes = 2500;
    l.max_turn_input_bytes = 4000;
  });
  std::atomic<int> runs{0};
  state().set_tool_executor([&](const assistant::ToolInvocation&) -> core::Result<std::string> {
    ++runs;
    return std::string("好");
  });
  const std::string rest = "，已停止本轮生成；本轮未计入对话，可把要求拆小后重新发送";
  // One input streamed in complete pieces that never end.
  FakeReply endless = FakeMessagesService::tool_answer("endless", "write_outline_file", {R"({"content":")"});
  // Keeps the tool answer's first two pieces and adds 40 input deltas of 100 bytes. The block
  // never closes and the connection is held open.
  endless.pieces.resize(2);
  for (int i = 0; i < 40; ++i)
    endless.pieces.push_back(FakeMessagesService::sse(
        "content_block_delta",
        {{"type", "content_block_delta"}, {"delta", {{"type", "input_json_delta"}, {"partial_json", std::string(100, 'b')}}}}));
  endless.hold_open = true;
  // One input carried whole by a message event.
  FakeReply whole;
  whole.pieces = {FakeMessagesService::sse(
      "message", {{"message",
                   {{"content",
                     {{{"type", "tool_use"}, {"id", "whole"}, {"name", "write_outline_file"},
                       {"input", {{"content", std::string(1500, 'c')}}}}}}}}})};
  struct Case {
    std::string name;
    std::vector<FakeReply> replies;
    std::string error;
    int runs;
  } cases[] = {
      {"one call's input, streamed without end", {endless}, "AI 的单个工具调用参数过长（超过 1000 字节）" + rest, 0},
      {"one call's input in a whole message", {whole}, "AI 的单个工具调用参数过长（超过 1000 字节）" + rest, 0},
      {"the inputs of one reply", {calls_reply("reply", 3, 900)}, "AI 一次回复的工具调用参数合计过长（超过 2500 字节）" + rest, 2},
      {"the inputs of a whole turn",
       {calls_reply("turn1", 2, 900), calls_reply("turn2", 2, 900), calls_reply("turn3", 2, 900)},
       "AI 本轮的工具调用参数合计过长（超过 4000 字节）" + rest,
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t kept = 0;
    {
      // The API list size is read under its mutex before and after, to show a refused turn adds
      // nothing to it.
      std::lock_guard lock(state().api_messages_mutex);
      kept = state().api_messages.size();
    }
    runs = 0;
    size_t before = stream().size();
    for (const auto& reply : c.replies) fake_.push(reply);
    send_and_wait(send_args("写"));
    fake_.release_held();
    auto events = stream();
    ASSERT_GE(events.size(), before + 3);
    EXPECT_EQ(events[events.size() - 2], core::json({{"type", "error"}, {"message", c.error}}));
    EXPECT_EQ(events.back()["type"], "message_end");
    EXPECT_EQ(runs.load(), c.runs);
    EXPECT_EQ(history().back()["content"], "");
    {
      std::lock_guard lock(state().api_messages_mutex);
      EXPECT_EQ(state().api_messages.size(), kept);
    }
    // The next turn works, and sends nothing of the refused one.
    fake_.push(FakeMessagesService::text_answer({"好的"}));
    send_and_wait(send_args("换个小点的"));
    EXPECT_EQ(stream().back()["type"], "message_end");
    EXPECT_EQ(history().back()["content"], "好的");
    // The follow-up request carries no tool_use block from the refused turn, only the new message
    // among the rest.
    std::string sent = fake_.requests().back().body;
    EXPECT_THAT(sent, Not(HasSubstr("tool_use")));
    EXPECT_THAT(sent, HasSubstr("换个小点的"));
  }
}

// The first connection is dropped before any answer and the retry succeeds. Both attempts carry
// the same request id, and the dropped attempt leaves no event in the stream.
TEST_F(ChatTest, RetriesRepeatTheRequestIdAndTheTokenGoesToXApiKeyOnThePublicHost) {
  set_limits([](auto& l) {
    l.retry_pause = std::chrono::milliseconds(5);
    l.nudge_rounds = 0;
  });
  FakeReply drop;
  drop.close_at_once = true;
  fake_.push(drop);
  fake_.push(FakeMessagesService::text_answer({"好"}));
  send_and_wait(send_args("你好"));
  auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("X-Plotwick-Request-Id"), requests[1].header("X-Plotwick-Request-Id"));
  EXPECT_EQ(types(), (std::vector<std::string>{"message_start", "delta", "message_end"}));

  // The public host is matched anywhere in the address, here in the path of the fake's.
  auto args = send_args("你好");
  // Appending the public host name to the path is enough: the token then goes in x-api-key and
  // Authorization is left out.
  args["baseUrl"] = fake_.base_url() + "/api.anthropic.com";
  fake_.push(FakeMessagesService::text_answer({"好"}));
  send_and_wait(args);
  auto last = fake_.requests().back();
  EXPECT_EQ(last.target, "/api.anthropic.com/v1/messages");
  EXPECT_EQ(last.header("x-api-key"), "tok-secret-123");
  EXPECT_FALSE(last.header("Authorization"));
}

TEST_F(ChatTest, OtherStreamFormsReachTheFrontEnd) {
  set_limits([](auto& l) { l.nudge_rounds = 0; });
  struct Case {
    std::string name;
    FakeReply reply;
    std::vector<std::string> deltas;
    std::string stored;  // the assistant entry's content afterwards
  };
  // A relay stream whose events carry a top-level content field and end with a [DONE] line.
  FakeReply relay;
  relay.pieces = {"event: chunk\ndata: {\"content\":\"中转\"}\n\n", "event: delta\ndata: {\"content\":\"文本\"}\n\n",
                  "data: [DONE]\n\n"};
  // A plain JSON body with no stream framing at all.
  FakeReply whole;
  whole.content_type = "application/json";
  whole.chunked = false;
  whole.pieces = {R"({"content":[{"type":"text","text":"整段回答"}],"role":"assistant"})"};
  FakeReply crlf;
  crlf.pieces = {"event: content_block_delta\r\ndata: {\"delta\":{\"type\":\"text_delta\",\"text\":\"换行\"}}\r\n\r\n"};
  FakeReply other;
  other.pieces = {"event: whatever\ndata: {\"text\":\"顶层文本\"}\n\n", "event: error\ndata: {\"error\":{\"message\":\"x\"}}\n\n"};
  Case cases[] = {
      {"relay events", relay, {"中转", "文本"}, "中转文本"},
      // No block could be split off: the body is read as one answer, shown but not stored.
      {"one JSON answer", whole, {"整段回答"}, ""},
      {"CRLF separators", crlf, {"换行"}, "换行"},
      {"any event with a top-level text", other, {"顶层文本"}, "顶层文本"},
  };
  // Only the deltas and the stored assistant content are compared for each form.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = stream().size();
    fake_.push(c.reply);
    send_and_wait(send_args("问"));
    auto events = stream();
    std::vector<std::string> deltas;
    for (size_t i = before; i < events.size(); ++i) {
      if (events[i]["type"] == "delta") deltas.push_back(events[i]["text"]);
    }
    EXPECT_EQ(deltas, c.deltas);
    EXPECT_EQ(events.back()["type"], "message_end");
    EXPECT_EQ(history().back()["content"], c.stored);
  }
}

// A 300 ms silence limit. The first reply keeps only its first three pieces and is held open, so
// silence rather than a message_stop ends it. The text already received is kept without an error.
TEST_F(ChatTest, SilenceEndsTheResponseAndStopActsAtOnce) {
  set_limits([](auto& l) {
    l.silence = std::chrono::milliseconds(300);
    l.nudge_rounds = 0;
  });
  // Silence after some text: the response ends without an error.
  auto silent = FakeMessagesService::text_answer({"一半"});
  silent.pieces.resize(3);
  silent.hold_open = true;
  fake_.push(silent);
  send_and_wait(send_args("写"));
  EXPECT_EQ(types(), (std::vector<std::string>{"message_start", "delta", "message_end"}));
  EXPECT_EQ(history()[1]["content"], "一半");
  fake_.release_held();

  // A stop while the service says nothing ends the turn long before any deadline.
  set_limits([](auto& l) { l.silence = std::chrono::seconds(30); });
  FakeReply mute;
  mute.hold_open = true;
  fake_.push(mute);
  size_t before = stream().size();
  EXPECT_EQ(harness_.ok("chat_send_message", send_args("再写")), nullptr);
  // Waits until the second request has reached the service, so the stop lands while it is waiting.
  ASSERT_TRUE(eventually([&] { return fake_.request_count() == 2; }));
  auto stopped_at = std::chrono::steady_clock::now();
  EXPECT_EQ(harness_.ok("chat_stop_generation"), nullptr);
  {
    // The chat is free at once.
    std::lock_guard lock(state().conversation_mutex);
    // Stop clears the busy flag itself, before the turn's thread has finished.
    EXPECT_FALSE(state().conversation.is_generating);
  }
  ASSERT_TRUE(eventually([&] { return stream().size() >= before + 3; }, std::chrono::seconds(5)));
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(5));
  wait_idle();
  auto all = types();
  // A stop adds two message_end events after message_start and no error.
  EXPECT_EQ(std::vector<std::string>(all.begin() + before, all.end()),
            (std::vector<std::string>{"message_start", "message_end", "message_end"}));
  fake_.release_held();
}

// A stop while a tool input of a million keys is read ends the turn at once: the call is
// neither shown nor run, and the reading ends on its own.
TEST_F(ChatTest, AStopWhileAHugeToolInputIsReadEndsTheTurnAtOnce) {
  // All input bounds are raised to 64 MiB, so only the stop can end this turn.
  set_limits([](auto& l) {
    l.nudge_rounds = 0;
    l.max_call_input_bytes = l.max_reply_input_bytes = l.max_turn_input_bytes = size_t{64} << 20;
  });
  std::atomic<int> runs{0};
  state().set_tool_executor([&](const assistant::ToolInvocation&) -> core::Result<std::string> {
    ++runs;
    return std::string("好");
  });
  std::string input = R"({"filename":"type","content":"玄幻")";
  // Each extra key adds 12 bytes plus the digits of its value, about 17.9 MB in all. Cut into 1
  // MiB pieces that makes 18 pieces, 100 ms apart, so reading takes seconds.
  for (int i = 0; i < 1000000; ++i) input += fmt::format(R"(,"k{:07}":{})", i, i);
  input += "}";
  std::vector<std::string> pieces;
  for (size_t at = 0; at < input.size(); at += 1 << 20) pieces.push_back(input.substr(at, 1 << 20));
  // Pieces far enough apart that each is read before the next: the end of the block arrives
  // just after the last one is written.
  FakeReply reply = FakeMessagesService::tool_answer("tu_1", "write_outline_file", pieces);
  reply.gap = std::chrono::milliseconds(100);
  fake_.push(reply);
  EXPECT_EQ(harness_.ok("chat_send_message", send_args("写")), nullptr);
  // Waits until the fake has written its first byte, so the stop arrives mid-read.
  ASSERT_TRUE(eventually([&] { return fake_.last_byte_at() != FakeMessagesService::Clock::time_point{}; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // reading has begun; it takes seconds
  auto stopped_at = std::chrono::steady_clock::now();
  EXPECT_EQ(harness_.ok("chat_stop_generation"), nullptr);
  ASSERT_TRUE(eventually([&] { return types().back() == "message_end"; }, std::chrono::seconds(30)));
  // The turn must end within a second of the stop, long before the remaining pieces could arrive.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(1));
  EXPECT_EQ(types(), (std::vector<std::string>{"message_start", "message_end", "message_end"}));
  wait_idle();
  // The half-read call was neither shown nor run.
  EXPECT_EQ(runs.load(), 0);
  // The chat goes on as before.
  fake_.push(FakeMessagesService::text_answer({"好的"}));
  send_and_wait(send_args("再写"));
  EXPECT_EQ(history().back()["content"], "好的");
}

// A raw loopback listener that never accepts or answers stands in for a silent service.
TEST_F(ChatTest, StopBeforeTheServiceAnswersShowsNoError) {
  // A service that takes the connection and never says a word.
  uint16_t port = 0;
  int listener = listen_loopback(port);
  ASSERT_GE(listener, 0);
  auto args = send_args("写");
  args["baseUrl"] = fmt::format("http://127.0.0.1:{}", port);

  EXPECT_EQ(harness_.ok("chat_send_message", args), nullptr);
  pollfd pending{listener, POLLIN, 0};
  // POLLIN on the listener means a connection is pending, so the request has left before the stop.
  ASSERT_EQ(::poll(&pending, 1, 30000), 1);  // the request is on its way
  EXPECT_EQ(harness_.ok("chat_stop_generation"), nullptr);
  wait_idle();
  // A stop before any answer ends the turn with no error event.
  EXPECT_EQ(types(), (std::vector<std::string>{"message_start", "message_end", "message_end"}));
  ::close(listener);
}

}  // namespace
}  // namespace testing_support
