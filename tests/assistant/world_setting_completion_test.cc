// The world-setting completions against a fake service on loopback: the protocol chosen, the
// exact address, headers and body sent, retries, status errors and every extraction rule.
#include <httplib.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <thread>

#include "assistant/debug_log.h"
#include "assistant/world_setting_completion.h"
#include "assistant/world_setting_log.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_home.h"

namespace {

using assistant::WorldSettingRequest;
using core::json;

// One recorded request. The body is parsed with exceptions turned off, so a body that is not JSON
// becomes a discarded value instead of throwing inside the server's handler thread.
struct Seen {
  std::string path;
  httplib::Headers headers;
  json body;
};

// Handlers run on server threads while the test reads on its own thread, so every recorded request
// and the reply settings sit behind one mutex. answer() changes the status and body for each later
// request, and last() and count() read what was recorded.
class FakeService {
 public:
  FakeService() {
    // The reply breaks off after its first bytes.
    server_.routes().Post("/broken/.*", [this](const httplib::Request& req, httplib::Response& res) {
      // The lock also covers reading status_, which answer() may change from the test thread
      // between requests.
      std::lock_guard lock(mutex_);
      seen_.push_back({req.path, req.headers, json::parse(req.body, nullptr, false)});
      res.status = status_;
      // The provider promises 1000 bytes but writes only 10, then returns false to abort. The
      // client gets the status line and the start of a body and then loses the connection, so the
      // reply arrived but is incomplete.
      res.set_content_provider(1000, "application/json", [](size_t, size_t, httplib::DataSink& sink) {
        sink.write("{\"content\"", 10);
        return false;
      });
    });
    // This catch-all is registered after the /broken route, and httplib tries handlers in
    // registration order, so /broken paths never reach it.
    server_.routes().Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      seen_.push_back({req.path, req.headers, json::parse(req.body, nullptr, false)});
      res.status = status_;
      res.set_content(reply_, "application/json");
    });
    server_.start();
  }
  // Tests pass this URL as base_url. The fake answers any path, so the client's choice of path is
  // visible in Seen::path.
  std::string base(const std::string& path = "") const { return server_.url(path); }
  void answer(int status, std::string reply) {
    std::lock_guard lock(mutex_);
    status_ = status;
    reply_ = std::move(reply);
  }
  // Returns an empty Seen when nothing was recorded, so an assertion on its path fails cleanly
  // instead of reading past the end.
  Seen last() {
    std::lock_guard lock(mutex_);
    return seen_.empty() ? Seen{} : seen_.back();
  }
  size_t count() {
    std::lock_guard lock(mutex_);
    return seen_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<Seen> seen_;
  int status_ = 200;
  // An Anthropic-style reply with one text block, 42 bytes in UTF-8. Each test that expects "好"
  // relies on this default or on a reply set to the same text.
  std::string reply_ = R"({"content":[{"type":"text","text":"好"}]})";
  testing_support::LoopbackHttpServer server_;  // last: stops before what its handler uses goes
};

// httplib::Headers compares names without regard to case, so "content-type" matches however the
// client spelled it. "(absent)" tells a missing header apart from an empty one.
std::string header(const httplib::Headers& headers, const std::string& name) {
  auto it = headers.find(name);
  return it == headers.end() ? "(absent)" : it->second;
}

// Each test gets a fresh fake service and a temporary home from HomeTest. Debug lines go into log_
// through env_.debug, so assertions can read them.
class WorldSettingTest : public testing_support::HomeTest {
 protected:
  FakeService fake_;
  std::vector<std::string> log_;
  assistant::CompletionEnvironment env_;

  void SetUp() override {
    // Clearing these variables stops the developer's own credentials, base URL or model from
    // filling in settings. Discovery can then only see files placed in the temporary home.
    for (const char* name : {"ANTHROPIC_API_KEY", "CLAUDE_API_KEY", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_BASE_URL",
                             "ANTHROPIC_MODEL"}) {
      ::unsetenv(name);
    }
    // The lookup places are paths inside the temporary home only.
    env_.places = {home_.home(), home_.home() / "bin/tandrel"};
    env_.debug = [this](const std::string& line) { log_.push_back(line); };
    // Retry waits of 1 ms keep the unreachable-host test from sleeping through real backoff.
    env_.first_retry_wait = env_.second_retry_wait = std::chrono::milliseconds(1);
  }

  // A complete request whose key, base and model are all set, so tests that don't test discovery
  // skip it.
  WorldSettingRequest request(const std::string& base) {
    WorldSettingRequest r;
    r.prompt = "写一个世界";
    r.api_key = "sk-test";
    r.base_url = base;
    r.model = "m1";
    return r;
  }

  // Matches a whole log line exactly, not a substring.
  bool logged(const std::string& line) { return std::find(log_.begin(), log_.end(), line) != log_.end(); }
};

TEST(CompletionAddress, EndingsAreNormalised) {
  struct Case {
    const char* base;
    bool messages, deepseek;
    const char* expected;
  };
  const Case cases[] = {
      {"https://h/v1/", false, false, "https://h/v1/chat/completions"},
      {"https://h/v1/chat/completions", false, false, "https://h/v1/chat/completions"},
      {" https://h/v1/messages/ ", true, false, "https://h/v1/messages"},
      {"https://h/api", true, false, "https://h/api/v1/messages"},
      {"https://api.deepseek.com", true, true, "https://api.deepseek.com/anthropic/v1/messages"},
      {"https://api.deepseek.com/anthropic", true, true, "https://api.deepseek.com/anthropic/v1/messages"},
      {"https://api.deepseek.com", false, true, "https://api.deepseek.com/v1/chat/completions"},
      {"https://h/x/v1/v1/messages", true, false, "https://h/x/v1/messages"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(assistant::completion_address(c.base, c.messages, c.deepseek), c.expected) << c.base;
  }
  // Known codes get their standard reason phrase. An unassigned code such as 470 gets a
  // placeholder in angle brackets.
  EXPECT_EQ(assistant::status_with_reason(429), "429 Too Many Requests");
  EXPECT_EQ(assistant::status_with_reason(470), "470 <unknown status code>");
  EXPECT_EQ(assistant::status_with_reason(305), "305 Use Proxy");
}

// Each case edits the base request, makes one call, and then checks the path, the full body, the
// auth headers and the expected debug lines of the request the fake recorded.
TEST_F(WorldSettingTest, ProtocolsHeadersAndBodies) {
  struct Case {
    const char* name;
    std::function<void(WorldSettingRequest&)> change;
    std::string path;
    bool messages;
    // The body is compared whole after model and messages are added, so any extra key the client
    // sends fails the case.
    json body_extra;  // keys beyond model and messages
    std::vector<std::string> logs;
  };
  std::string base = fake_.base();
  // Provider "ali" turns on the messages protocol even when api_style says openai, and it sends
  // enable_thinking in the body. DeepSeek with thinking swaps temperature and top_p for its
  // reasoning keys, and the effort defaults to high when none is given.
  const Case cases[] = {
      {"plain: chat completions", [](WorldSettingRequest&) {}, "/v1/chat/completions", false,
       {{"max_tokens", 4096}, {"temperature", 0.85}, {"top_p", 0.9}}, {}},
      {"ali with another style: messages", [](WorldSettingRequest& r) { r.provider = "ali"; r.api_style = "openai"; r.enable_thinking = true; },
       "/v1/messages", true, {{"enable_thinking", true}, {"max_tokens", 4096}, {"temperature", 0.85}, {"top_p", 0.9}},
       {"[world_setting_completion_with_max_tokens] 阿里云深度思考模式已开启"}},
      {"anthropic path, deepseek adds nothing", [&](WorldSettingRequest& r) { r.base_url = base + "/anthropic"; r.provider = "deepseek"; },
       "/anthropic/v1/messages", true, {{"max_tokens", 4096}, {"temperature", 0.85}, {"top_p", 0.9}}, {}},
      {"deepseek thinking, openai style", [](WorldSettingRequest& r) { r.provider = "deepseek"; r.enable_thinking = true; },
       "/v1/chat/completions", false, {{"max_tokens", 4096}, {"reasoning_effort", "high"}, {"thinking", {{"type", "enabled"}}}},
       {"[world_setting_completion_with_max_tokens] DeepSeek 深度思考模式已开启（OpenAI 风格, effort=high）"}},
      {"deepseek thinking, anthropic style", [](WorldSettingRequest& r) { r.provider = "deepseek"; r.enable_thinking = true; r.api_style = "anthropic"; r.reasoning_effort = "max"; },
       "/anthropic/v1/messages", true, {{"max_tokens", 4096}, {"output_config", {{"effort", "max"}}}, {"thinking", {{"type", "enabled"}}}},
       {"[world_setting_completion_with_max_tokens] DeepSeek 深度思考模式已开启（Anthropic 风格, effort=max）"}},
      {"deepseek without thinking", [](WorldSettingRequest& r) { r.provider = "deepseek"; r.enable_thinking = false; },
       "/v1/chat/completions", false, {{"max_tokens", 4096}, {"temperature", 0.85}, {"top_p", 0.9}}, {}},
      {"context limit caps the body only", [](WorldSettingRequest& r) { r.max_tokens = 8000; r.context_length_limit = 2048; },
       "/v1/chat/completions", false, {{"max_tokens", 2048}, {"temperature", 0.85}, {"top_p", 0.9}}, {}},
  };
  // log_ is cleared at the start of each case, so after the loop only the last case's lines
  // remain. In that context-limit case's URL line, prompt_len 15 is the UTF-8 byte count of the
  // five-character prompt, at 3 bytes each.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    auto r = request(base);
    c.change(r);
    auto answer = assistant::world_setting_completion_with_max_tokens(r, env_);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, "好");
    Seen seen = fake_.last();
    EXPECT_EQ(seen.path, c.path);
    json expected = c.body_extra;
    expected["model"] = "m1";
    // Every protocol sends the prompt as a single user message.
    expected["messages"] = json::array({{{"role", "user"}, {"content", "写一个世界"}}});
    EXPECT_EQ(seen.body, expected);
    EXPECT_EQ(header(seen.headers, "content-type"), "application/json");
    // The messages protocol authenticates with x-api-key plus anthropic-version. Chat completions
    // uses a Bearer authorization header instead, and never both.
    EXPECT_EQ(header(seen.headers, "x-api-key"), c.messages ? "sk-test" : "(absent)");
    EXPECT_EQ(header(seen.headers, "anthropic-version"), c.messages ? "2023-06-01" : "(absent)");
    EXPECT_EQ(header(seen.headers, "authorization"), c.messages ? "(absent)" : "Bearer sk-test");
    EXPECT_EQ(header(seen.headers, "X-Plotwick-User-Id"), "(absent)");
    for (const auto& line : c.logs) EXPECT_TRUE(logged(line)) << line;
  }
  // The log line keeps the uncapped limit.
  EXPECT_TRUE(logged("[world_setting_completion_with_max_tokens] URL: " + base +
                     "/v1/chat/completions, model: m1, max_tokens: 8000, prompt_len: 15, provider: , api_style: "));
}

// The billing headers go out only when user_id, module and operation_id are all set. Two of the
// three send none, and the third adds all four, including a generated 36-character request id.
TEST_F(WorldSettingTest, BillingHeadersOnlyWithAllThreeIdentifiers) {
  auto r = request(fake_.base());
  r.user_id = "u1";
  r.module = "world";
  ASSERT_TRUE(assistant::world_setting_completion_with_max_tokens(r, env_).has_value());
  EXPECT_EQ(header(fake_.last().headers, "X-Plotwick-User-Id"), "(absent)");
  r.operation_id = "op-7";
  ASSERT_TRUE(assistant::world_setting_completion_with_max_tokens(r, env_).has_value());
  auto seen = fake_.last();
  EXPECT_EQ(header(seen.headers, "X-Plotwick-User-Id"), "u1");
  EXPECT_EQ(header(seen.headers, "X-Plotwick-Module"), "world");
  EXPECT_EQ(header(seen.headers, "X-Plotwick-Operation-Id"), "op-7");
  EXPECT_EQ(header(seen.headers, "X-Plotwick-Request-Id").size(), 36u);
  // A control character in a billing value is refused before anything is sent.
  size_t before = fake_.count();
  // A CR LF pair in the value would start a new header line. The call must fail with a header
  // error, and the request count must stay the same.
  r.user_id = "u1\r\nX-Evil: 1";
  auto refused = assistant::world_setting_completion_with_max_tokens(r, env_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "请求头 X-Plotwick-User-Id 含有控制字符，已拒绝发送");
  EXPECT_EQ(fake_.count(), before);
}

TEST_F(WorldSettingTest, SettingsFromArgumentsOrDiscovery) {
  // Incomplete arguments and nothing discovered: the discovery error, although a token was given.
  auto r = request(fake_.base());
  // A blank model makes the given settings incomplete, so discovery is consulted. With no settings
  // file, its error is returned even though api_key was set.
  r.model = "  ";
  EXPECT_EQ(assistant::world_setting_completion_with_max_tokens(r, env_).error(),
            "未找到 API Key。请配置 global_settings.json（~/Documents/Tandrel/global_settings.json）中的 "
            "ANTHROPIC_AUTH_TOKEN");
  // With a discovered token, the given values (the blank model too) replace the discovered ones.
  testing_support::write_file(home_.home() / "Documents/Tandrel/global_settings.json",
                              R"({"env": {"ANTHROPIC_AUTH_TOKEN": "found", "ANTHROPIC_MODEL": "found-model"}})");
  ::chmod((home_.home() / "Documents/Tandrel/global_settings.json").c_str(), 0600);
  // Once discovery finds a token, each given field still wins over the discovered one. That
  // includes the blank model "  " and the key sk-test, as the body and the Bearer header show.
  ASSERT_TRUE(assistant::world_setting_completion_with_max_tokens(r, env_).has_value());
  EXPECT_EQ(fake_.last().body["model"], "  ");
  EXPECT_EQ(header(fake_.last().headers, "authorization"), "Bearer sk-test");
}

TEST_F(WorldSettingTest, RetriesOnlyAMissingResponse) {
  // Nothing is expected to listen on loopback port 1, so no response ever arrives and the call
  // goes through its retries. Exactly two log lines mention an attempt, and the last one names
  // attempt 2.
  auto r = request("http://127.0.0.1:1");
  auto refused = assistant::world_setting_completion_with_max_tokens(r, env_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("API 请求失败（重试3次）: ")) << refused.error();
  int attempts = 0;
  for (const auto& line : log_) {
    if (line.find("attempt ") != std::string::npos) ++attempts;
  }
  EXPECT_EQ(attempts, 2);
  EXPECT_TRUE(log_.back().starts_with("[world_setting_completion_with_max_tokens] attempt 2 failed: "));

  // A 429 is a response, so it is not retried. One call adds one recorded request, and the error
  // carries the status, its reason and the body.
  fake_.answer(429, "slow down");
  size_t before = fake_.count();
  auto limited = assistant::world_setting_completion_with_max_tokens(request(fake_.base()), env_);
  EXPECT_EQ(limited.error(), "API 错误 429 Too Many Requests: slow down");
  EXPECT_EQ(fake_.count(), before + 1);
  EXPECT_EQ(assistant::world_setting_completion(request(fake_.base()), env_).error(),
            "API 错误 429 Too Many Requests: slow down");

  // A base without a scheme must fail, and only the failure is asserted.
  auto bad_address = request("127.0.0.1/no-scheme");
  EXPECT_FALSE(assistant::world_setting_completion_with_max_tokens(bad_address, env_).has_value());
}

TEST_F(WorldSettingTest, AReplyThatArrivedIsNeverRequestedAgain) {
  // Each attempt is billed: a reply cut short or too long fails at once.
  struct Case {
    const char* name;
    std::string base;
    int status;
    size_t limit;
    std::string general;  // the error, or its start
    std::string fixed;
  };
  // size_t{64} << 20 is 67108864 bytes, far above the 10-byte cut-off reply, so the "cut short"
  // cases fail because of the truncation and not the limit. A limit of 10 is below the 42-byte
  // reply, so the "over the size limit" cases trip the limit.
  const Case cases[] = {
      {"cut short", fake_.base("/broken"), 200, size_t{64} << 20, "读取响应失败: ", "解析响应失败: "},
      {"over the size limit", fake_.base(), 200, 10, "读取响应失败: response body exceeds 10 bytes",
       "解析响应失败: response body exceeds 10 bytes"},
      {"error status cut short", fake_.base("/broken"), 500, size_t{64} << 20,
       "API 错误 500 Internal Server Error: ", "API 错误 500 Internal Server Error: "},
      {"error status over the size limit", fake_.base(), 503, 10, "API 错误 503 Service Unavailable: ",
       "API 错误 503 Service Unavailable: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The body is reset to a valid text reply each time, so only truncation, the size limit or the
    // status can cause the failure.
    fake_.answer(c.status, R"({"content":[{"type":"text","text":"好"}]})");
    env_.reply_limit = c.limit;
    size_t before = fake_.count();
    auto general = assistant::world_setting_completion_with_max_tokens(request(c.base), env_);
    ASSERT_FALSE(general.has_value());
    EXPECT_TRUE(general.error().starts_with(c.general)) << general.error();
    EXPECT_EQ(fake_.count(), before + 1);
    auto fixed = assistant::world_setting_completion(request(c.base), env_);
    ASSERT_FALSE(fixed.has_value());
    EXPECT_TRUE(fixed.error().starts_with(c.fixed)) << fixed.error();
    EXPECT_EQ(fake_.count(), before + 2);
    // For error statuses the message stops at the status prefix, because the unread or oversized
    // body adds nothing. With status 200 the two functions word the failure differently, and only
    // the prefix is fixed.
    if (c.status != 200) {
      EXPECT_EQ(general.error(), c.general);
      EXPECT_EQ(fixed.error(), c.fixed);
    }
  }
}

// The request has no api_key, so the token comes from the discovered settings file. Both calls
// still return the server's body verbatim, while the debug log file must carry the token only as a
// redacted marker.
TEST_F(WorldSettingTest, ADiscoveredTokenNeverReachesTheDebugLog) {
  std::filesystem::path settings = home_.home() / "Documents/Tandrel/global_settings.json";
  testing_support::write_file(settings, R"({"env": {"ANTHROPIC_AUTH_TOKEN": "sk-discovered-777"}})");
  ::chmod(settings.c_str(), 0600);
  assistant::configure_chat_debug_log(home_.home() / "logs");
  env_.debug = [](const std::string& line) { assistant::chat_debug_log(line); };
  fake_.answer(401, "bad token sk-discovered-777");
  WorldSettingRequest r;
  r.prompt = "写";
  r.base_url = fake_.base();
  r.model = "m1";
  EXPECT_EQ(assistant::world_setting_completion_with_max_tokens(r, env_).error(),
            "API 错误 401 Unauthorized: bad token sk-discovered-777");
  EXPECT_EQ(assistant::world_setting_completion(r, env_).error(),
            "API 错误 401 Unauthorized: bad token sk-discovered-777");
  // The log path is read before logging is switched off again.
  auto file = assistant::chat_debug_log_file();
  assistant::configure_chat_debug_log(std::nullopt);
  ASSERT_TRUE(file);
  std::string log = testing_support::read_file(*file);
  EXPECT_NE(log.find("API error: 401 Unauthorized bad token [redacted]"), std::string::npos) << log;
  EXPECT_EQ(log.find("sk-discovered-777"), std::string::npos) << log;
}

// choices wins over content, and the first block carrying text wins whatever its type except
// thinking. Only the general form accepts a plain string content. The output.text and
// output.choices shapes work for both forms. Failures quote the reply, which is the first 500
// characters for the general form and the raw text for the fixed form.
TEST_F(WorldSettingTest, ExtractionRules) {
  struct Case {
    const char* reply;
    const char* general;  // world_setting_completion_with_max_tokens
    const char* fixed;    // world_setting_completion
  };
  const Case cases[] = {
      {R"({"choices":[{"message":{"content":"选择"}}],"content":"内容"})", "选择", "选择"},
      {R"({"content":[{"type":"thinking","thinking":"想"},{"type":"text","text":"正文"}]})", "正文", "正文"},
      {R"({"content":[{"type":"other","text":"任意"}]})", "任意", "任意"},
      {R"({"content":"纯文本"})", "纯文本", "!无法解析 API 响应内容，原始响应：{\"content\":\"纯文本\"}"},
      {R"({"output":{"text":"输出"}})", "输出", "输出"},
      {R"({"output":{"choices":[{"message":{"content":"深"}}]}})", "深", "深"},
      {R"({"content":[{"type":"thinking"}]})",
       "!无法解析 API 响应内容（content 数组中未找到 text 块），响应前500字符：{\"content\":[{\"type\":\"thinking\"}]}",
       "!无法解析 API 响应内容，原始响应：{\"content\":[{\"type\":\"thinking\"}]}"},
      {R"([1,2])", "!无法解析 API 响应内容，响应前500字符：[1,2]", "!无法解析 API 响应内容，原始响应：[1,2]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    fake_.answer(200, c.reply);
    auto general = assistant::world_setting_completion_with_max_tokens(request(fake_.base()), env_);
    auto fixed = assistant::world_setting_completion(request(fake_.base()), env_);
    // Errors get a "!" prefix, so one string column in the cases can hold either outcome.
    auto shown = [](const core::Result<std::string>& r) { return r ? *r : "!" + r.error(); };
    EXPECT_EQ(shown(general), c.general);
    EXPECT_EQ(shown(fixed), c.fixed);
  }
  fake_.answer(200, R"({"content":[{"type":"thinking","thinking":"想"},{"type":"text","text":"正文"}]})");
  log_.clear();
  ASSERT_TRUE(assistant::world_setting_completion_with_max_tokens(request(fake_.base()), env_).has_value());
  // The debug log names the reply's keys and each content block's type in order.
  EXPECT_TRUE(logged("[world_setting_completion_with_max_tokens] 响应 keys: Some([\"content\"]), content_type: array[2 "
                     "blocks: thinking, text]"));
  EXPECT_TRUE(logged("[world_setting_completion_with_max_tokens] content[0]: type=thinking"));
  EXPECT_TRUE(logged("[world_setting_completion_with_max_tokens] content[1]: type=text"));
  // Length 6 is the UTF-8 byte count of the two-character text block, at 3 bytes each.
  EXPECT_TRUE(logged("[world_setting_completion_with_max_tokens] 成功, 长度: 6"));

  // A reply that is not JSON fails at parsing rather than at extraction.
  fake_.answer(200, "not json");
  EXPECT_TRUE(assistant::world_setting_completion_with_max_tokens(request(fake_.base()), env_)
                  .error()
                  .starts_with("解析响应失败: "));
  // The fixed form always speaks the messages protocol; a non-Anthropic host gets a bearer token.
  fake_.answer(200, R"({"content":[{"type":"text","text":"好"}]})");
  // Base /v1/ becomes /v1/messages. The loopback host gets Bearer auth with no anthropic-version,
  // and the fixed form sends temperature 0.99 and top_p 0.7 instead of 0.85 and 0.9.
  ASSERT_TRUE(assistant::world_setting_completion(request(fake_.base("/v1/")), env_).has_value());
  auto seen = fake_.last();
  EXPECT_EQ(seen.path, "/v1/messages");
  EXPECT_EQ(header(seen.headers, "authorization"), "Bearer sk-test");
  EXPECT_EQ(header(seen.headers, "anthropic-version"), "(absent)");
  EXPECT_EQ(seen.body, json::parse(R"({"max_tokens":4096,"messages":[{"role":"user","content":"写一个世界"}],
                                     "model":"m1","temperature":0.99,"top_p":0.7})"));
}

}  // namespace

namespace {

// Each run writes to one file in a subfolder of the configured folder, and that subfolder has mode
// 0700. Each message becomes one entry with a timestamp prefix, and an empty message still gets
// one.
TEST(WorldSettingLog, LinesAppendToOnePrivateFilePerRun) {
  testing_support::TempHome home;
  auto primary = home.home() / "logs";
  assistant::configure_world_setting_log(primary);
  ASSERT_TRUE(assistant::world_setting_log("第一行").has_value());
  ASSERT_TRUE(assistant::world_setting_log("两\n行").has_value());
  ASSERT_TRUE(assistant::world_setting_log("").has_value());
  auto file = assistant::world_setting_log_file();
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->parent_path().parent_path(), primary);
  EXPECT_TRUE(file->filename().string().starts_with("world_setting_debug_"));
  struct stat st {};
  ASSERT_EQ(::stat(file->parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::string text = testing_support::read_file(*file);
  // "[YYYY-mm-dd HH:MM:SS.mmm] " is 26 bytes.
  std::vector<std::string> lines;
  // Splitting on "\n[" instead of on newline keeps the two-line message as one entry, because its
  // inner newline is not followed by '['. Each piece keeps its own trailing newline.
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\n[", at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(26), "第一行\n");
  EXPECT_EQ(lines[1].substr(26), "两\n行\n");
  // The empty message still produces its prefix and a newline.
  EXPECT_EQ(lines[2].substr(26), "\n");
  EXPECT_EQ(lines[0][0], '[');
  // "[YYYY-mm-dd HH:MM:SS" is 1 + 10 + 1 + 8 = 20 characters, so index 20 is the dot before the
  // milliseconds, and the three digits lead up to "] " at 24.
  EXPECT_EQ(lines[0][20], '.');
  EXPECT_EQ(lines[0].substr(24, 2), "] ");

  // A primary folder that cannot be made: the private temporary folder takes the lines.
  testing_support::write_file(home.home() / "blocker", "x");
  // Because "blocker" is a regular file, no folder can be made under it. The line goes to a
  // fallback file with a fixed name instead of a per-run name.
  assistant::configure_world_setting_log(home.home() / "blocker" / "logs");
  ASSERT_TRUE(assistant::world_setting_log("fallback").has_value());
  auto fallback = assistant::world_setting_log_file();
  ASSERT_TRUE(fallback.has_value());
  EXPECT_EQ(fallback->filename(), "world_setting_debug.log");
  EXPECT_NE(testing_support::read_file(*fallback).find("fallback\n"), std::string::npos);
  // Logging is turned off again so later tests write nothing to this temporary home.
  assistant::configure_world_setting_log(std::nullopt);
}

// The command table checks arguments before any call. A missing msg and a negative maxTokens,
// which is not a u32, each yield an error naming the key and the command.
TEST(WorldSettingCommands, AreInTheTable) {
  testing_support::CommandHarness harness;
  EXPECT_EQ(harness.err("world_setting_log", core::json::object()),
            "invalid args `msg` for command `world_setting_log`: command world_setting_log missing required key msg");
  EXPECT_EQ(harness.err("world_setting_completion_with_max_tokens", {{"prompt", "p"}, {"maxTokens", -1}}),
            "invalid args `maxTokens` for command `world_setting_completion_with_max_tokens`: invalid value: integer "
            "`-1`, expected u32");
}

}  // namespace
