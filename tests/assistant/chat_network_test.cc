// The assistant's requests as the network sees them: redirects, the service address, what the
// debug log keeps, the end of a turn and large tool inputs.
#include <gmock/gmock.h>

#include <atomic>
#include <fstream>

#include <fmt/format.h>

#include "assistant/chat_commands.h"
#include "assistant/chat_events.h"
#include "assistant/debug_log.h"
#include "assistant/log_redaction.h"
#include "assistant/world_setting_completion.h"
#include "core/http_client.h"
#include "shell/headless/headless_shell.h"
#include "tests/assistant/chat_fixture.h"
#include "tests/support/loopback_http_server.h"

namespace testing_support {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Every 3xx code libcurl would follow when it carries a Location, the usual and the odd.
constexpr int kRedirectCodes[] = {300, 301, 302, 303, 304, 305, 306, 307, 308, 399};

// A service that sends every request elsewhere: "/away/..." to the fake messages service (another
// port: another origin), "/away/<code>/..." the same with that status, "/loop/..." to itself.
class RedirectingService {
 public:
  explicit RedirectingService(const std::string& elsewhere) {
    server_.routes().Post(R"(/away/(\d{3})/(.*))", [this, elsewhere](const httplib::Request& req, httplib::Response& res) {
      ++hits_;
      res.set_redirect(elsewhere + "/" + req.matches[2].str(), std::stoi(req.matches[1].str()));
    });
    server_.routes().Post("/away/(.*)", [this, elsewhere](const httplib::Request& req, httplib::Response& res) {
      ++hits_;
      res.set_redirect(elsewhere + "/" + req.matches[1].str(), 307);
    });
    server_.routes().Post("/loop/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits_;
      res.set_redirect(req.path, 307);
    });
    EXPECT_TRUE(server_.start());
  }
  std::string url(const std::string& path) const { return server_.url(path); }
  int hits() const { return hits_; }

 private:
  LoopbackHttpServer server_;
  std::atomic<int> hits_{0};
};

TEST_F(ChatTest, TheChatFollowsNoRedirectToAnotherOriginAndAnswersALoopOnce) {
  set_limits([](auto& l) { l.retry_pause = std::chrono::milliseconds(5); });
  RedirectingService service(fake_.base_url());

  auto args = send_args("你好");
  args["baseUrl"] = service.url("/away");
  send_and_wait(args);
  EXPECT_EQ(fake_.request_count(), 0u);  // no token, billing header or prompt went there
  EXPECT_EQ(service.hits(), 1);          // and the refusal is not tried again
  auto events = stream();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1]["message"], core::http::refused_redirect_text(fake_.base_url() + "/v1/messages"));

  // A redirect loop on the service's own origin is its answer: one attempt of eleven hops.
  args["baseUrl"] = service.url("/loop");
  send_and_wait(args);
  EXPECT_EQ(service.hits(), 1 + 11);
  EXPECT_EQ(stream().back()["type"], "message_end");
  EXPECT_THAT(stream()[4]["message"].get<std::string>(), StartsWith("API 错误 307 Temporary Redirect"));
}

TEST_F(ChatTest, NoRedirectCodeTakesTheChatOrTheWorldSettingToAnotherOrigin) {
  set_limits([](auto& l) { l.retry_pause = std::chrono::milliseconds(5); });
  RedirectingService service(fake_.base_url());
  assistant::CompletionEnvironment environment;
  environment.places = {};
  environment.first_retry_wait = environment.second_retry_wait = std::chrono::milliseconds(1);
  int hits = 0;
  for (int code : kRedirectCodes) {
    SCOPED_TRACE(code);
    const std::string away = service.url(fmt::format("/away/{}", code));
    auto args = send_args("你好");
    args["baseUrl"] = away;
    send_and_wait(args);
    EXPECT_EQ(stream()[stream().size() - 2]["message"],
              core::http::refused_redirect_text(fake_.base_url() + "/v1/messages"));
    // "anthropic" sends the token as x-api-key, "openai" the billing headers: neither goes.
    for (const char* style : {"anthropic", "openai"}) {
      assistant::WorldSettingRequest request;
      request.prompt = "写一个世界";
      request.api_key = "sk-world-1";
      request.base_url = away;
      request.model = "m";
      request.api_style = style;
      request.user_id = "u";
      request.module = "w";
      request.operation_id = "o";
      auto answer = assistant::world_setting_completion_with_max_tokens(request, environment);
      const std::string path = std::string(style) == "openai" ? "/v1/chat/completions" : "/v1/messages";
      EXPECT_EQ(answer ? "" : answer.error(), core::http::refused_redirect_text(fake_.base_url() + path)) << style;
    }
    hits += 3;
    EXPECT_EQ(service.hits(), hits);  // each asked once: a refusal is not tried again
  }
  EXPECT_EQ(fake_.request_count(), 0u);  // no token, billing header or prompt went there
}

TEST_F(ChatTest, TheWorldSettingFollowsNoRedirectToAnotherOrigin) {
  RedirectingService service(fake_.base_url());
  assistant::CompletionEnvironment environment;
  environment.places = {};
  environment.first_retry_wait = environment.second_retry_wait = std::chrono::milliseconds(1);
  assistant::WorldSettingRequest request;
  request.prompt = "写一个世界";
  request.api_key = "sk-world-1";
  request.base_url = service.url("/away");
  request.model = "m";
  request.api_style = "anthropic";
  request.user_id = "u";
  request.module = "w";
  request.operation_id = "o";
  auto general = assistant::world_setting_completion_with_max_tokens(request, environment);
  ASSERT_FALSE(general);
  EXPECT_EQ(general.error(), core::http::refused_redirect_text(fake_.base_url() + "/v1/messages"));
  auto fixed = assistant::world_setting_completion(request, environment);
  ASSERT_FALSE(fixed);
  EXPECT_EQ(fixed.error(), general.error());
  EXPECT_EQ(fake_.request_count(), 0u);
  EXPECT_EQ(service.hits(), 2);

  request.base_url = service.url("/loop");
  auto loop = assistant::world_setting_completion(request, environment);
  ASSERT_FALSE(loop);
  EXPECT_THAT(loop.error(), StartsWith("API 错误 307 Temporary Redirect"));
  EXPECT_EQ(service.hits(), 2 + 11);
}

TEST_F(ChatTest, OneAddressRuleForTheChatAndTheWorldSetting) {
  set_limits([](auto& l) { l.nudge_rounds = 0; });
  const std::string host_port = fake_.base_url().substr(7);  // "127.0.0.1:<port>"
  const std::string shape = "（应为 http(s)://主机[:端口][/路径]）";
  struct Case {
    std::string address;
    std::string error;  // empty: accepted
    std::string target = "/v1/messages";  // where both then post
  } cases[] = {
      {"HTTP://" + host_port, ""},
      {"http://" + host_port + "/base", "", "/base/v1/messages"},
      // White space around the address is not part of it; a trailing "/" or "/v1" ending is
      // joined to the path once.
      {" http://" + host_port + " ", ""},
      {"http://" + host_port + "\t", ""},
      {"\u3000http://" + host_port + "\u00a0", ""},
      {"http://" + host_port + "/", ""},
      {"http://" + host_port + "/\u3000", ""},
      {"http://" + host_port + "/v1/", ""},
      {"http://" + host_port + "/base/v1/messages/", "", "/base/v1/messages"},
      {"http://" + host_port + "/a\u3000b", "服务地址无效: http://" + host_port + "/a\u3000b" + shape},
      {"http://" + host_port + "/a\u00a0b", "服务地址无效: http://" + host_port + "/a\u00a0b" + shape},
      {host_port, "服务地址无效: " + host_port + shape},
      {"ftp://" + host_port, "服务地址无效: ftp://" + host_port + shape},
      {"http://" + host_port + "/#frag", "服务地址无效: http://" + host_port + "/#frag（不能带查询 ? 或片段 #）"},
      {"http://" + host_port + "?x=", "服务地址无效: http://" + host_port + "?x=（不能带查询 ? 或片段 #）"},
      {"http://user:SECRET@" + host_port, "服务地址不能包含用户名或密码"},
      {"http://" + host_port + "/a b", "服务地址无效: http://" + host_port + "/a b" + shape},
      {"http://", "服务地址无效: http://" + shape},
      {"http://127.0.0.1:0", "服务地址无效: http://127.0.0.1:0" + shape},
      {"http://127.0.0.1:x", "服务地址无效: http://127.0.0.1:x" + shape},
  };
  assistant::CompletionEnvironment environment;
  environment.places = {};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    size_t before = fake_.request_count();
    auto args = send_args("你好");
    args["baseUrl"] = c.address;
    if (c.error.empty()) {
      fake_.push(FakeMessagesService::text_answer({"好"}));
      send_and_wait(args);
      EXPECT_EQ(stream().back()["type"], "message_end");
      EXPECT_EQ(stream()[stream().size() - 2]["type"], "delta");
    } else {
      EXPECT_EQ(harness_.err("chat_send_message", args), c.error);
    }
    assistant::WorldSettingRequest request;
    request.prompt = "写";
    request.api_key = "k-1234";
    request.base_url = c.address;
    request.model = "m";
    if (c.error.empty()) {
      FakeReply reply;
      reply.content_type = "application/json";
      reply.chunked = false;
      reply.pieces = {R"({"content":[{"type":"text","text":"世界"}]})"};
      fake_.push(reply);
    }
    auto answer = assistant::world_setting_completion(request, environment);
    EXPECT_EQ(answer ? "" : answer.error(), c.error);
    ASSERT_EQ(fake_.request_count() - before, c.error.empty() ? 2u : 0u);
    auto requests = fake_.requests();
    if (c.error.empty()) {
      EXPECT_EQ(requests[before].target, c.target);
      EXPECT_EQ(requests[before + 1].target, c.target);
    }
  }
}

TEST(LogRedaction, EveryFormOfEverySecretIsReplaced) {
  EXPECT_EQ(assistant::log_secret_forms(" tok-1 "), (std::vector<std::string>{" tok-1 ", "tok-1"}));
  EXPECT_EQ(assistant::log_secret_forms("\ttok-1\n"), (std::vector<std::string>{"\ttok-1\n", "tok-1"}));
  EXPECT_EQ(assistant::log_secret_forms("tok-1"), (std::vector<std::string>{"tok-1"}));
  EXPECT_EQ(assistant::log_secret_forms(" ab "), (std::vector<std::string>{" ab "}));  // too short once trimmed
  EXPECT_EQ(assistant::log_secret_forms("abc"), (std::vector<std::string>{}));

  struct Case {
    std::string address;
    std::optional<std::string> password;
  } addresses[] = {
      {"http://user:SECRET@host", "SECRET"},
      {"https://u:p%40ss@host:8080/base?x#y", "p%40ss"},
      {"http://a@b:c@host/x", "c"},  // the last "@" ends the user information
      {"http://user@host", std::nullopt},
      {"http://user:@host", std::nullopt},
      {"http://host/a:b@c", std::nullopt},  // in the path, not the user information
  };
  for (const auto& c : addresses) EXPECT_EQ(assistant::address_password(c.address), c.password) << c.address;

  // The chat's lines: the token as sent, as echoed trimmed, and the address's password; a
  // longer secret that holds a shorter one leaves nothing of itself.
  std::vector<std::string> secrets = assistant::log_secret_forms(" tok-one ");
  secrets.push_back("tok-one-and-more");
  secrets.push_back(*assistant::address_password("http://user:SECRET@host"));
  EXPECT_EQ(assistant::redact_secrets("[chat] API request to: http://user:SECRET@host, model: m", secrets),
            "[chat] API request to: http://user:[redacted]@host, model: m");
  EXPECT_EQ(assistant::redact_secrets("echo ' tok-one '|tok-one|tok-onetok-one|tok-one-and-more", secrets),
            "echo '[redacted]'|[redacted]|[redacted][redacted]|[redacted]");

  // Parts: six bytes or more of a secret, anywhere, widened to whole characters; two parts
  // that touch are one mark.
  const assistant::SecretPieces pieces({"abcdefghij", "中文密钥"});
  const std::pair<std::string, std::string> parts[] = {
      {"x cdefgh y", "x [redacted] y"},
      {"abcde fghij", "abcde fghij"},
      {"中abcdefghij中", "中[redacted]中"},
      {"abcdefgabcdefg", "[redacted]"},
      {"文密", "[redacted]"},
      {"密", "密"},
      {"x文密钥", "x[redacted]"},
  };
  for (const auto& [line, shown] : parts) EXPECT_EQ(pieces.redact(line), shown) << line;
  // The end of a piece that may go on with the rest of a secret.
  EXPECT_EQ(assistant::secret_start_at_end("hello abc", {"abcdefghij"}), 3u);
  EXPECT_EQ(assistant::secret_start_at_end("hello abcdefghij", {"abcdefghij"}), 0u);
  EXPECT_EQ(assistant::secret_start_at_end("hello ab", {"abx-long", "b-long", "hello ab+"}), 8u);
}

TEST_F(ChatTest, NoTurnLogsAnyTokenOfTheChatsLife) {
  set_limits([](auto& l) { l.nudge_rounds = 0; });
  assistant::configure_chat_debug_log(home_.home() / "logs");
  // The first token has spaces around it; the service echoes it trimmed into the answer, which
  // the next turns send (and log) as history.
  auto first = send_args("第一句");
  first["apiKey"] = "  padded-token-111 ";
  fake_.push(FakeMessagesService::text_answer({"你的 token 是 padded-token-111"}));
  send_and_wait(first);
  auto second = send_args("第二句");
  second["apiKey"] = "other-token-222";
  fake_.push(FakeMessagesService::text_answer({"好的 other-token-222"}));
  send_and_wait(second);
  fake_.push(FakeMessagesService::text_answer({"好"}));
  send_and_wait(send_args("第三句"));
  auto file = assistant::chat_debug_log_file();
  assistant::configure_chat_debug_log(std::nullopt);
  ASSERT_TRUE(file);
  std::string log = read_file(*file);
  EXPECT_THAT(log, HasSubstr("你的 token 是 [redacted]"));
  EXPECT_THAT(log, Not(HasSubstr("padded-token-111")));
  EXPECT_THAT(log, Not(HasSubstr("other-token-222")));
}

// Every piece of `secret` `width` bytes long that `text` holds.
std::vector<std::string> pieces_held(const std::string& text, const std::string& secret, size_t width = 6) {
  std::vector<std::string> held;
  for (size_t at = 0; at + width <= secret.size(); ++at) {
    if (text.find(secret.substr(at, width)) != std::string::npos) held.push_back(secret.substr(at, width));
  }
  return held;
}

TEST_F(ChatTest, NoLogLineHoldsAPieceOfATokenStreamedInPiecesOrCut) {
  set_limits([](auto& l) { l.nudge_rounds = 0; });
  assistant::configure_chat_debug_log(home_.home() / "logs");
  const std::string token = "sk-split-0123456789abcdefXYZ";
  auto args = send_args("第一句");
  args["apiKey"] = token;
  std::vector<std::string> deltas = {
      "前文 " + token.substr(0, 11), token.substr(11) + " 中间",  // split over two deltas
      std::string(40, 'x') + token + " 后文",                      // crossing the line's 50-byte cut
  };
  for (size_t at = 0; at < token.size(); at += 3) deltas.push_back(token.substr(at, 3));  // three bytes at a time
  deltas.push_back(" 完");
  fake_.push(FakeMessagesService::text_answer(deltas));
  send_and_wait(args);
  // A tool input crossing its line's 100-byte cut, and the history (with the answer) logged
  // by the next request.
  const std::string input = R"({"content":")" + std::string(70, 'y') + token + R"("})";
  fake_.push(FakeMessagesService::tool_answer("tu_1", "no_such_tool", {input.substr(0, 50), input.substr(50)}));
  fake_.push(FakeMessagesService::text_answer({"好"}));
  send_and_wait(args);
  auto file = assistant::chat_debug_log_file();
  assistant::configure_chat_debug_log(std::nullopt);
  ASSERT_TRUE(file);
  const std::string log = read_file(*file);
  EXPECT_EQ(pieces_held(log, token), std::vector<std::string>{});
  // The delta lines read together, as someone piecing the answer back would.
  std::string deltas_logged;
  size_t delta_lines = 0;
  for (size_t at = log.find("Text delta: "); at != std::string::npos; at = log.find("Text delta: ", at + 1)) {
    size_t start = at + 12;
    deltas_logged += log.substr(start, log.find('\n', start) - start);
    ++delta_lines;
  }
  EXPECT_EQ(delta_lines, deltas.size() + 1);
  EXPECT_EQ(pieces_held(deltas_logged, token, 3), std::vector<std::string>{}) << deltas_logged;
  EXPECT_THAT(deltas_logged, HasSubstr("前文 [redacted] 中间"));
  EXPECT_THAT(log, HasSubstr("input={\"content\":\"" + std::string(70, 'y') + "[redacted]"));
}

TEST_F(HomeTest, MessageEndComesAfterTheChatIsFree) {
  FakeMessagesService fake;
  auto chat = std::make_shared<assistant::ChatState>();
  std::mutex mutex;
  std::vector<bool> busy_at_end;
  shell::HeadlessShell shell([&](std::string_view event, const std::string& payload) {
    if (event != assistant::kChatStreamEvent || payload != assistant::message_end_payload()) return;
    std::lock_guard chat_lock(chat->conversation_mutex);
    std::lock_guard lock(mutex);
    busy_at_end.push_back(chat->conversation.is_generating);
  });
  shell.states().manage(chat);
  auto limits = chat->limits();
  limits.nudge_rounds = 0;
  chat->set_limits(limits);
  FakeReply refused;
  refused.status = 401;
  refused.reason = "Unauthorized";
  refused.chunked = false;
  refused.pieces = {"no"};
  fake.push(FakeMessagesService::text_answer({"好"}));  // an answer
  fake.push(refused);                                    // an error
  for (int i = 0; i < 2; ++i) {
    assistant::SendMessageRequest request{"你好", "", std::nullopt, std::nullopt, std::nullopt, "tok-1234",
                                          fake.base_url(), "m", "u", "w", "o"};
    ASSERT_TRUE(assistant::chat_send_message(shell, std::move(request)));
    ASSERT_TRUE(chat->wait_idle(std::chrono::seconds(60)));
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(busy_at_end, (std::vector<bool>{false, false}));
}

TEST_F(ChatTest, AToolInputWithManyKeysNeitherStallsTheTurnNorOutlivesStop) {
  // The page's copy of a call keeps the record's form: the input's keys in ascending order.
  assistant::ToolCall small{"tu_9", "write_outline_volume",
                            core::json::parse(R"({"b":{"z":1,"a":[true,null,1.5,-2]},"a":"文本","c":18446744073709551615})"),
                            std::string("done")};
  const std::string small_input = R"({"a":"文本","b":{"a":[true,null,1.5,-2],"z":1},"c":18446744073709551615})";
  EXPECT_EQ(assistant::tool_call_payload(small),
            R"({"type":"tool_call","tool_call":{"id":"tu_9","name":"write_outline_volume","input":)" + small_input + "}}");
  EXPECT_EQ(core::to_compact(assistant::to_json(small)),
            R"({"id":"tu_9","name":"write_outline_volume","input":)" + small_input + R"(,"output":"done"})");

  set_limits([](auto& l) {
    l.nudge_rounds = 0;
    l.max_call_input_bytes = l.max_reply_input_bytes = l.max_turn_input_bytes = size_t{64} << 20;
  });
  std::string input = R"({"filename":"type","content":"玄幻")";
  for (int i = 0; i < 300000; ++i) input += fmt::format(R"(,"k{:06}":{})", i, i);
  input += "}";
  std::vector<std::string> pieces;
  for (size_t at = 0; at < input.size(); at += 1 << 20) pieces.push_back(input.substr(at, 1 << 20));
  fake_.push(FakeMessagesService::tool_answer("tu_1", "write_outline_file", pieces));
  FakeReply after = FakeMessagesService::text_answer({"完成"});
  after.hold_open = true;  // the second request stays open until released
  fake_.push(after);
  EXPECT_EQ(harness_.ok("chat_send_message", send_args("写")), nullptr);
  auto tool_call = [&]() -> std::optional<std::string> {
    for (auto& payload : raw_stream()) {
      if (payload.starts_with(R"({"type":"tool_call")")) return payload;
    }
    return std::nullopt;
  };
  // The call reaches the page while the turn goes on, and stop ends the turn soon after.
  ASSERT_TRUE(eventually([&] { return tool_call().has_value(); })) << "the tool call never reached the page";
  EXPECT_EQ(core::json::parse(*tool_call())["tool_call"]["input"].size(), 300002u);
  harness_.ok("chat_stop_generation");
  EXPECT_TRUE(state().wait_idle(std::chrono::seconds(10)));
  fake_.release_held();
  wait_idle();
}

}  // namespace
}  // namespace testing_support
