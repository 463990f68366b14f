// Outside JSON nested far deeper than any reader allows, at every place it enters: each is
// refused with that entry point's own error (or passed on untouched as text), and the program
// goes on. Without the depth limit and the iterative writers these rows end the test run.
#include <gmock/gmock.h>
#include <httplib.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

#include "app/window_sizing.h"
#include "assistant/api_settings.h"
#include "assistant/editor_command.h"
#include "tests/assistant/chat_fixture.h"
#include "localapi/start.h"
#include "terminals/env.h"

namespace testing_support {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view kTooDeep = "recursion limit exceeded at line 1 column ";

// Builds `depth` opening brackets then `depth` closing ones, so nested(3) is "[[[]]]". The result
// is valid JSON whose only fault is its nesting, and it is 2 * depth bytes long.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Wraps a body as one non-chunked application/json reply, so the reader under test gets the whole
// document at once rather than as a stream.
FakeReply json_reply(std::string body) {
  FakeReply reply;
  reply.content_type = "application/json";
  reply.chunked = false;
  reply.pieces = {std::move(body)};
  return reply;
}

class DeepJsonTest : public ChatTest {
 protected:
  // Before each test, nudge_rounds is set to zero and a tool executor is installed. The executor
  // records each call's input in compact form and answers "ok". It shares inputs_ with turn(), so
  // both sides take mutex_.
  void SetUp() override {
    set_limits([](auto& l) { l.nudge_rounds = 0; });
    state().set_tool_executor([this](const assistant::ToolInvocation& call) -> core::Result<std::string> {
      std::lock_guard lock(mutex_);
      inputs_.push_back(core::to_compact(call.input));
      return "ok";
    });
  }

  // The `tool_call` inputs and the stream's last event of one turn answered by `reply`.
  std::pair<std::vector<std::string>, std::string> turn(FakeReply reply) {
    // Marks where the stream stood, so that only this turn's events are scanned below.
    size_t before = raw_stream().size();
    {
      // Clears the inputs, so an earlier turn's calls cannot be counted as this turn's.
      std::lock_guard lock(mutex_);
      inputs_.clear();
    }
    fake_.push(std::move(reply));
    send_and_wait(send_args("问"));
    std::vector<std::string> calls;
    auto events = stream();
    // Collects each tool_call event's input, compacted the same way as the executor's copy, so the
    // two lists compare as plain strings.
    for (size_t i = before; i < events.size(); ++i) {
      if (events[i]["type"] == "tool_call") calls.push_back(core::to_compact(events[i]["tool_call"]["input"]));
    }
    std::lock_guard lock(mutex_);
    // The calls shown in the stream must equal the calls the executor ran. A call that is streamed
    // but not run, or run but not streamed, fails here.
    EXPECT_EQ(calls, inputs_);
    // Returns the raw text of the last event, so callers compare its exact serialization.
    return {calls, raw_stream().back()};
  }

  // Builds arguments aimed at the fake service. Only the command whose name ends in max_tokens
  // gets apiStyle "anthropic".
  core::json world_setting_args(const std::string& command) {
    core::json args = {{"prompt", "世界"}, {"apiKey", "k"}, {"baseUrl", fake_.base_url()}, {"model", "m"}};
    if (command.ends_with("max_tokens")) args["apiStyle"] = "anthropic";
    return args;
  }

  // One line through the command driver, in a home of its own (this one is locked by the harness).
  std::string drive(const std::string& line) {
    // Runs the command driver as a child process with HOME set to a fresh driver folder. It feeds
    // one line on stdin, drops stderr and returns stdout.
    fs::path dir = home_.home() / "driver";
    fs::create_directories(dir);
    write_file(dir / "in.txt", line + "\n");
    std::string command = "HOME='" + dir.string() + "' '" + TANDREL_INVOKE_PATH + "' < '" + (dir / "in.txt").string() +
                          "' > '" + (dir / "out.txt").string() + "' 2>/dev/null";
    int status = std::system(command.c_str());
    // A crash or a nonzero exit fails the test and prints the raw wait status. The output is
    // returned even then.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return read_file(dir / "out.txt");
  }

  // Guards inputs_, which the tool executor writes and turn() reads.
  std::mutex mutex_;
  std::vector<std::string> inputs_;
};

TEST_F(DeepJsonTest, EveryEntryPointSurvivesDeepNesting) {
  struct Row {
    std::string entry;
    std::function<void(const std::string& deep)> check;
  };
  // Each row names one entry point and gets the same deep text. Every row runs at each depth, so
  // one that brings the process down stops all the rows after it.
  const Row rows[] = {
      {"tool input streamed in input_json_delta pieces runs as an empty object",
       [&](const std::string& deep) {
         // The deep input is split into two input_json_delta pieces, so the reader must join them
         // before parsing. The call still runs, with input {}, and the turn still ends with
         // message_end.
         auto [calls, last] = turn(FakeMessagesService::tool_answer(
             "toolu_1", "read_chapter", {deep.substr(0, deep.size() / 2), deep.substr(deep.size() / 2)}));
         EXPECT_EQ(calls, std::vector<std::string>{"{}"});
         EXPECT_EQ(last, R"({"type":"message_end"})");
       }},
      {"tool input inside a whole message event: the event is skipped",
       [&](const std::string& deep) {
         FakeReply reply;
         // The deep input sits inside a single message_start event. No tool call comes of it, yet
         // the turn still closes normally.
         reply.pieces = {"event: message_start\ndata: {\"message\":{\"content\":[{\"type\":\"tool_use\",\"id\":\"t\","
                         "\"name\":\"read_chapter\",\"input\":" + deep + "}]}}\n\n"};
         auto [calls, last] = turn(reply);
         EXPECT_TRUE(calls.empty());
         EXPECT_EQ(last, R"({"type":"message_end"})");
       }},
      {"plain JSON body read by the fallback does not parse",
       [&](const std::string& deep) {
         auto [calls, last] = turn(json_reply(
             R"({"content":[{"type":"tool_use","id":"t","name":"read_chapter","input":)" + deep + "}]}"));
         EXPECT_TRUE(calls.empty());
         EXPECT_EQ(last, R"({"type":"message_end"})");
       }},
      {"world-setting replies fail to parse",
       [&](const std::string& deep) {
         // Each command consumes its own queued reply, so one reply is pushed per command. The
         // error must begin with the parse-failure text followed by the depth message.
         for (std::string command : {"world_setting_completion", "world_setting_completion_with_max_tokens"}) {
           fake_.push(json_reply(deep));
           EXPECT_THAT(harness_.err(command, world_setting_args(command)),
                       StartsWith("解析响应失败: " + std::string(kTooDeep)))
               << command;
         }
       }},
      {"relay bodies pass through as text both ways",
       [&](const std::string& deep) {
         // The relay handles the body as text. The deep string must reach the fake server byte for
         // byte and come back unchanged.
         fake_.push(json_reply(deep));
         auto answer = harness_.ok("aiskill_http_post_non_streaming",
                                   {{"url", fake_.base_url() + "/relay"}, {"headers", core::json::object()}, {"body", deep}});
         EXPECT_TRUE(answer["body"] == deep);
         EXPECT_TRUE(fake_.requests().back().body == deep);
         fake_.push(json_reply(deep));
         // Only events after this point are read. The streaming call returns null and delivers the
         // body as aiskill-stream-chunk events, whose chunk fields, joined in order, must rebuild
         // the deep text.
         size_t before = harness_.shell().events().size();
         EXPECT_EQ(harness_.ok("aiskill_http_post_stream", {{"url", fake_.base_url() + "/relay"},
                                                            {"headers", core::json::object()},
                                                            {"body", deep},
                                                            {"streamId", "s1"}}),
                   nullptr);
         std::string relayed;
         auto events = harness_.shell().events();
         for (size_t i = before; i < events.size(); ++i) {
           if (events[i].first == "aiskill-stream-chunk") relayed += core::json::parse(events[i].second)["chunk"];
         }
         EXPECT_TRUE(relayed == deep);
       }},
      {"settings files that nest too deep are passed over",
       [&](const std::string& deep) {
         // A valid env block plus one deep member. The same text goes to both settings files, so
         // both are refused.
         std::string settings = R"({"env":{"ANTHROPIC_AUTH_TOKEN":"t","A":"1"},"x":)" + deep + "}";
         write_file(harness_.data_root() / "global_settings.json", settings);
         write_file(home_.home() / ".claude" / "settings.json", settings);
         std::vector<std::string> log;
         assistant::SettingsPlaces places{home_.home(), std::nullopt};
         (void)assistant::load_api_config(places, [&](const std::string& line) { log.push_back(line); });
         // Each is named with its reason.
         ASSERT_EQ(log.size(), 3u);
         // Both refusals carry the JSON reason in their log lines, and the third line reports that
         // no usable config was found.
         for (size_t i : {0, 1}) EXPECT_NE(log[i].find("JSON: recursion limit exceeded"), std::string::npos) << log[i];
         EXPECT_EQ(log[2], "[config] no config file found in any location");
         // The terminals' overlay takes the next file that reads.
         write_file(home_.home() / "global_settings.json", R"({"env":{"B":"2"}})");
         EXPECT_EQ(terminals::load_terminal_settings_env((home_.home() / "project").string()),
                   (terminals::EnvMap{{"B", "2"}, {"CLAUDE_CODE_PROVIDER_MANAGED_BY_HOST", "1"}}));
         // The whole document is rejected, so the shallow widthPercent of 50 is not returned
         // either.
         EXPECT_EQ(app::read_window_percent(R"({"window":{"widthPercent":50},"x":)" + deep + "}"), std::nullopt);
       }},
      {"front-end arguments are refused by key",
       [&](const std::string& deep) {
         // The driver still exits with zero and answers on one line naming the command and the
         // offending key.
         EXPECT_EQ(drive(R"({"cmd":"create_book","args":{"book":)" + deep + "}}"),
                   "{\"cmd\":\"create_book\",\"err\":\"invalid args `book` for command `create_book`: "
                   "recursion limit exceeded\"}\n");
       }},
      {"local API bodies are refused as invalid JSON",
       [&](const std::string& deep) {
         std::FILE* log = std::tmpfile();
         auto api = localapi::start_local_api(localapi::PortRange{0, 0}, log);
         std::fclose(log);
         ASSERT_NE(api, nullptr);
         httplib::Client client("127.0.0.1", api->port);
         // The request carries the token from .server-token, so the 400 comes from parsing the
         // body rather than from authorization.
         httplib::Headers headers{{"Authorization", "Bearer " + read_file(harness_.data_root() / ".server-token")}};
         auto reply = client.Post("/api/volumes?bookId=b1", headers, deep, "application/json");
         ASSERT_TRUE(reply);
         EXPECT_EQ(reply->status, 400);
         EXPECT_THAT(reply->body, HasSubstr("Invalid JSON: " + std::string(kTooDeep)));
       }},
      {"local API replies read by the assistant's commands fail to parse",
       [&](const std::string& deep) {
         // Writes the fake service's port into .server-port, so get-chapter reads its deep reply
         // as if it came from the local API.
         std::string port = fake_.base_url().substr(fake_.base_url().rfind(':') + 1);
         write_file(harness_.data_root() / ".server-port", port);
         fake_.push(json_reply(R"({"data":[{"id":"c1","x":)" + deep + "}]}"));
         auto found = assistant::run_editor_command("get-chapter --chapter-id c1", "b1", assistant::HttpClient{}, {});
         ASSERT_FALSE(found);
         EXPECT_THAT(found.error(), StartsWith("Failed to parse response: " + std::string(kTooDeep)));
       }},
  };
  // Both depths are far past the limit. SCOPED_TRACE names the row and the depth whenever a check
  // fails.
  for (int depth : {50000, 200000}) {
    std::string deep = nested(depth);
    for (const auto& row : rows) {
      SCOPED_TRACE(row.entry + " at " + std::to_string(depth));
      row.check(deep);
    }
  }
}

}  // namespace
}  // namespace testing_support
