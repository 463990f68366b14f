// The chat's small commands, the checks before a turn starts, and undo.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "assistant/agent_loop.h"
#include "assistant/debug_log.h"
#include "assistant/outline_context.h"
#include "store/paths.h"
#include "tests/assistant/chat_fixture.h"

namespace testing_support {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST_F(ChatTest, SmallCommandsAnswerTheirFixedValues) {
  EXPECT_EQ(*harness_.call("chat_get_history"), "[]");
  EXPECT_EQ(*harness_.call("chat_get_config"),
            R"({"api_key":"","base_url":"NewAPI","model":"由账号模型档位自动选择","source":"用户级 NewAPI token 运行时获取，不在本地配置中保存"})");
  EXPECT_EQ(harness_.err("chat_update_config", {{"apiKey", "k"}, {"baseUrl", "u"}, {"model", "m"}}),
            "书库 AI 已统一使用用户级 NewAPI token，不再支持本地供应商 API Key 配置。");
  EXPECT_THAT(harness_.err("chat_update_config", {{"apiKey", "k"}, {"baseUrl", "u"}}),
              HasSubstr("invalid args `model` for command `chat_update_config`"));
  EXPECT_EQ(*harness_.call("chat_set_worldview_content", {{"content", "灵气复苏"}}), "null");
  EXPECT_EQ(state().worldview(), "灵气复苏");
  // Nothing running: stop only clears the flag, twice as well.
  EXPECT_EQ(*harness_.call("chat_stop_generation"), "null");
  EXPECT_EQ(*harness_.call("chat_stop_generation"), "null");
  EXPECT_EQ(*harness_.call("chat_undo_last"), "false");
  EXPECT_TRUE(harness_.shell().events().empty());
}

TEST_F(ChatTest, SettingsAreCheckedAfterTheMessageIsRecorded) {
  struct Case {
    std::string key;
    core::json value;  // null removes the key
    std::string error;
  } cases[] = {
      {"apiKey", nullptr, "缺少 NewAPI 用户 token，请重新登录后再试"},
      {"apiKey", "  ", "缺少 NewAPI 用户 token，请重新登录后再试"},
      {"baseUrl", "", "缺少 NewAPI 地址，请检查前端配置"},
      {"model", nullptr, "缺少 NewAPI 模型配置"},
      {"plotwickUserId", "\t ", "缺少 Plotwick 计费头，无法发起书库 AI 请求"},
      {"plotwickOperationId", nullptr, "缺少 Plotwick 计费头，无法发起书库 AI 请求"},
  };
  size_t entries = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto args = send_args("你好");
    if (c.value.is_null()) {
      args.erase(c.key);
      if (c.key == "apiKey") args.erase("model");  // the first missing setting is reported
    } else {
      args[c.key] = c.value;
    }
    EXPECT_EQ(harness_.err("chat_send_message", args), c.error);
    entries += 2;
    auto h = history();
    ASSERT_EQ(h.size(), entries);
    EXPECT_EQ(h[entries - 1]["content"], "");
    EXPECT_EQ(stream().back()["type"], "message_start");
  }
  EXPECT_EQ(fake_.request_count(), 0u);
  // Not busy afterwards, and a token with blanks around it is sent as given.
  set_limits([](auto& l) { l.nudge_rounds = 0; });
  auto args = send_args("你好");
  args["apiKey"] = " tok ";
  send_and_wait(args);
  ASSERT_EQ(fake_.request_count(), 1u);
  EXPECT_THAT(*fake_.requests()[0].header("Authorization"), ::testing::StartsWith("Bearer  tok"));
}

TEST_F(ChatTest, BusyChatRefusesMessagesAndUndo) {
  FakeReply mute;
  mute.hold_open = true;
  fake_.push(mute);
  EXPECT_EQ(harness_.ok("chat_send_message", send_args("第一条")), nullptr);
  EXPECT_EQ(harness_.err("chat_send_message", send_args("第二条")), "AI 正在生成中，请等待...");
  EXPECT_EQ(harness_.err("chat_undo_last"), "AI 正在生成中，无法撤销");
  EXPECT_EQ(history().size(), 2u);

  // Clearing during the turn empties everything; the turn, when it ends, stores nothing.
  EXPECT_EQ(*harness_.call("chat_clear_history"), "null");
  fake_.release_held();
  wait_idle();
  EXPECT_EQ(*harness_.call("chat_get_history"), "[]");
  set_limits([](auto& l) { l.nudge_rounds = 0; });
  send_and_wait(send_args("重新开始"));
  EXPECT_EQ(fake_.requests().back().json()["messages"],
            core::json::parse(R"([{"content":"重新开始","role":"user"}])"));
}

TEST_F(ChatTest, ATurnThatEndsAfterANewerMessageLeavesTheChatToIt) {
  // A newer message owns the chat (generation 2) when the turn of generation 1 ends.
  {
    std::lock_guard lock(state().conversation_mutex);
    state().conversation.generation = 2;
    state().conversation.is_generating = true;
    state().conversation.cancel_sender = std::make_shared<assistant::StopSignal>();
  }
  state().api_messages = {core::json{{"role", "user"}, {"content", "新一轮"}}};
  assistant::TurnSetup old;
  old.shell = &harness_.shell();
  old.state = &state();
  old.messages = {core::json{{"role", "user"}, {"content", "旧一轮"}}};
  old.config = {"tok-old", fake_.base_url(), "m", "newapi-user-token", "u", "m", "o"};
  old.generation = 1;
  old.limits.nudge_rounds = 0;
  old.executor = assistant::execute_tool;
  assistant::run_chat_stream_task(std::move(old));
  EXPECT_EQ(fake_.request_count(), 1u);
  std::lock_guard lock(state().conversation_mutex);
  EXPECT_TRUE(state().conversation.is_generating);
  EXPECT_TRUE(state().conversation.cancel_sender);
  EXPECT_EQ(state().api_messages.size(), 1u);
  EXPECT_EQ(state().api_messages[0]["content"], "新一轮");
}

TEST_F(ChatTest, UndoTakesBackTheLastExchangeAndItsOutlineEdits) {
  set_limits([](auto& l) { l.nudge_rounds = 1; });
  auto outline = outline_dir();
  write_file(outline / "basic" / "type.md", "都市");
  write_file(outline / "detail" / "01_第一卷.md", "旧卷");
  write_file(outline / ".hidden", "不记录");
  // A tool turn that edits the outline like the write tools do.
  state().set_tool_executor([&](const assistant::ToolInvocation& call) -> core::Result<std::string> {
    fs::path dir = harness_.data_root() / "books" / call.book_id / "outline";
    write_file(dir / "basic" / "type.md", "玄幻");
    write_file(dir / "detail" / "02_第二卷.md", "新卷");
    fs::remove(dir / "detail" / "01_第一卷.md");
    fs::remove(dir / ".hidden");
    return std::string("ok");
  });
  send_and_wait(send_args("第一轮"));  // before any edit: a plain exchange
  fake_.push(FakeMessagesService::tool_answer("toolu_1", "write_outline_file", {"{}"}));
  fake_.push(FakeMessagesService::text_answer({"改好了"}));
  send_and_wait(send_args("改设定"));
  ASSERT_EQ(read_file(outline / "basic" / "type.md"), "玄幻");
  ASSERT_EQ(history().size(), 4u);

  size_t events_before = harness_.shell().events().size();
  EXPECT_EQ(*harness_.call("chat_undo_last"), "true");
  EXPECT_EQ(read_file(outline / "basic" / "type.md"), "都市");
  EXPECT_EQ(read_file(outline / "detail" / "01_第一卷.md"), "旧卷");
  EXPECT_FALSE(fs::exists(outline / "detail" / "02_第二卷.md"));
  EXPECT_FALSE(fs::exists(outline / ".hidden"));  // never recorded, so not put back
  auto events = harness_.shell().events();
  ASSERT_EQ(events.size(), events_before + 1);
  EXPECT_EQ(events.back(), (std::pair<std::string, std::string>("outline-workshop-changed", "\"book-1\"")));
  auto h = history();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0]["content"], "第一轮");

  // The API list is back to the first exchange's: the next message follows it.
  set_limits([](auto& l) { l.nudge_rounds = 0; });
  send_and_wait(send_args("再来"));
  auto messages = fake_.requests().back().json()["messages"];
  ASSERT_EQ(messages.size(), 4u);  // 第一轮, its first answer, the nudge, 再来
  EXPECT_EQ(messages.front()["content"], "第一轮");
  EXPECT_EQ(messages[2]["content"], "请继续，直接调用工具完成任务。");
  EXPECT_EQ(messages.back()["content"], "再来");
}

TEST_F(ChatTest, UndoRestoresOnlyTheBookItsExchangeWasFor) {
  set_limits([](auto& l) { l.nudge_rounds = 0; });
  write_file(outline_dir("book-a") / "basic" / "type.md", "甲");
  write_file(outline_dir("book-b") / "basic" / "type.md", "乙");
  state().set_tool_executor([&](const assistant::ToolInvocation& call) -> core::Result<std::string> {
    if (!call.book_id.empty()) write_file(outline_dir(call.book_id) / "basic" / "new.md", "新");
    return std::string("ok");
  });
  fake_.push(FakeMessagesService::tool_answer("toolu_1", "write_outline_file", {"{}"}));
  fake_.push(FakeMessagesService::text_answer({"好"}));
  send_and_wait(send_args("关于甲", "book-a"));
  send_and_wait(send_args("不绑定", ""));
  send_and_wait(send_args("越界", "../book-b"));
  write_file(outline_dir("book-b") / "basic" / "new.md", "乙新");

  // The last two exchanges bound no book: undoing them touches no outline.
  EXPECT_EQ(*harness_.call("chat_undo_last"), "true");
  EXPECT_EQ(*harness_.call("chat_undo_last"), "true");
  EXPECT_TRUE(fs::exists(outline_dir("book-a") / "basic" / "new.md"));
  EXPECT_EQ(harness_.shell().events().size(), stream().size());
  {
    std::lock_guard lock(state().current_book_mutex);
    EXPECT_EQ(state().current_book_id, "book-a");
  }
  // The first exchange's level takes back its own file in book-a only.
  EXPECT_EQ(*harness_.call("chat_undo_last"), "true");
  EXPECT_FALSE(fs::exists(outline_dir("book-a") / "basic" / "new.md"));
  EXPECT_EQ(read_file(outline_dir("book-b") / "basic" / "new.md"), "乙新");
  EXPECT_EQ(*harness_.call("chat_undo_last"), "false");
}

// The turn wrote one basic setting; the author then saved the workshop with more volumes and
// changed a file the turn had written. Undo takes back only the turn's own change that
// still stands, and names what it kept.
TEST_F(ChatTest, UndoLeavesTheAuthorsLaterWorkAndSaysWhatItKept) {
  set_limits([](auto& l) { l.nudge_rounds = 0; });
  auto outline = outline_dir();
  write_file(outline / "basic" / "type.md", "都市");
  write_file(outline / "detail" / "01_第一卷.md", "卷一");
  fake_.push(FakeMessagesService::tool_answer("toolu_1", "write_outline_file",
                                              {R"({"filename":"type","content":"玄幻"})"}));
  fake_.push(FakeMessagesService::tool_answer("toolu_2", "write_outline_file",
                                              {R"({"filename":"time","content":"上古"})"}));
  fake_.push(FakeMessagesService::text_answer({"改好了"}));
  send_and_wait(send_args("改设定"));
  ASSERT_EQ(read_file(outline / "basic" / "type.md"), "玄幻");

  write_file(outline / "basic" / "type.md", "玄幻");  // saved again, unchanged
  write_file(outline / "basic" / "time.md", "上古，作者改过");
  write_file(outline / "detail" / "01_第一卷.md", "卷一，加长");
  write_file(outline / "detail" / "02_卷二.md", "卷二");
  EXPECT_EQ(*harness_.call("chat_undo_last"), "true");
  EXPECT_EQ(read_file(outline / "basic" / "type.md"), "都市");
  EXPECT_EQ(read_file(outline / "basic" / "time.md"), "上古，作者改过");
  EXPECT_EQ(read_file(outline / "detail" / "01_第一卷.md"), "卷一，加长");
  EXPECT_EQ(read_file(outline / "detail" / "02_卷二.md"), "卷二");
  std::vector<std::string> notes;
  for (const auto& [name, payload] : harness_.shell().events())
    if (name == "chat-undo-kept") notes.push_back(core::json::parse(payload));
  EXPECT_THAT(notes, ::testing::ElementsAre(
                         "以下大纲文件在这轮对话之后又被修改过，已保留现在的内容：basic/time.md。"));
}

// The turn ran only a shell command; while it slept the author saved the workshop (volume one
// longer, volume two new), and then the command wrote one setting. Undo takes back that setting
// alone and names what the author saved.
TEST_F(ChatTest, UndoKeepsWhatTheAuthorSavedWhileTheTurnRan) {
  set_limits([](auto& l) { l.nudge_rounds = 0; });
  write_file(store::book_meta_path("book-1"), "{}");
  auto workshop = [](const std::string& updated, const core::json& volumes) {
    core::json basic = core::json::object();
    for (const char* key : {"type", "space", "time", "coreGimmick", "protagonistInfo", "protagonistGender",
                            "storySetting"})
      basic[key] = "";
    basic["type"] = "都市";
    basic["架空"] = false;
    return core::json{{"basicSettings", basic}, {"editorPrompt", ""},     {"updatedAt", updated},
                      {"volumes", volumes},     {"plotEvents", core::json::array()},
                      {"characters", core::json::array()}, {"factions", core::json::array()},
                      {"locations", core::json::array()},  {"settingCategories", core::json::array()},
                      {"settings", core::json::array()}};
  };
  auto volume = [](const char* id, const char* title, int order, const char* content) {
    return core::json{{"id", id}, {"title", title}, {"sortOrder", order}, {"content", content},
                      {"chapters", core::json::array()}};
  };
  auto save = [&](const core::json& data) {
    EXPECT_EQ(harness_.ok("save_outline_workshop", {{"bookId", "book-1"}, {"data", data}}), nullptr);
  };
  save(workshop("t1", core::json::array({volume("v1", "卷一", 0, "开篇")})));
  auto outline = outline_dir();
  const std::string meta_before = read_file(outline / "_meta.md");

  const fs::path book = harness_.data_root() / "books" / "book-1";
  fake_.push(FakeMessagesService::tool_answer(
      "toolu_1", "terminal_exec",
      {R"({"command":"touch .started; while [ ! -e .go ]; do sleep 0.02; done; printf 玄幻 > outline/basic/type.md; echo done"})"}));
  fake_.push(FakeMessagesService::text_answer({"好了"}));
  EXPECT_EQ(harness_.ok("chat_send_message", send_args("等一下再改类型")), nullptr);
  ASSERT_TRUE(eventually([&] { return fs::exists(book / ".started"); }));
  save(workshop("t2", core::json::array({volume("v1", "卷一", 0, "开篇，加长"), volume("v2", "卷二", 1, "新卷")})));
  write_file(book / ".go", "");
  wait_idle();
  ASSERT_EQ(read_file(outline / "basic" / "type.md"), "玄幻");

  EXPECT_EQ(*harness_.call("chat_undo_last"), "true");
  EXPECT_EQ(read_file(outline / "basic" / "type.md"), "都市");
  EXPECT_EQ(read_file(outline / "detail" / "00_卷一.md"),
            "---\nid: v1\ntitle: \"卷一\"\nsortOrder: 0\nchapters: []\n---\n开篇，加长");
  EXPECT_TRUE(fs::exists(outline / "detail" / "01_卷二.md"));
  EXPECT_NE(read_file(outline / "_meta.md"), meta_before);
  std::vector<std::string> notes;
  for (const auto& [name, payload] : harness_.shell().events())
    if (name == "chat-undo-kept") notes.push_back(core::json::parse(payload));
  EXPECT_THAT(notes, ::testing::ElementsAre("以下大纲文件是你在这轮对话进行时保存的，已保留：_meta.md、"
                                            "detail/00_卷一.md、detail/01_卷二.md。"));
}

// A long session keeps a bounded undo: at most so many exchanges, and older levels go while
// the bytes they keep of earlier outline files pass the bound. Levels keep no message copies.
TEST_F(ChatTest, UndoIsBoundedInExchangesAndBytes) {
  set_limits([](auto& l) { l.nudge_rounds = 0; });
  int round = 0;
  state().set_tool_executor([&](const assistant::ToolInvocation& call) -> core::Result<std::string> {
    write_file(outline_dir(call.book_id) / "basic" / "type.md", fmt::format("{:060}", ++round));
    return std::string("ok");
  });
  write_file(outline_dir() / "basic" / "type.md", std::string(60, 'x'));
  auto exchange = [&](const std::string& text) {
    fake_.push(FakeMessagesService::tool_answer("toolu_1", "write_outline_file", {"{}"}));
    fake_.push(FakeMessagesService::text_answer({"好"}));
    send_and_wait(send_args(text));
  };
  state().set_undo_bounds({.max_levels = 3, .max_kept_bytes = 1u << 20});
  for (int i = 0; i < 5; ++i) exchange(fmt::format("第{}轮", i));
  EXPECT_EQ(state().api_snapshots.size(), 3u);
  EXPECT_EQ(state().outline_snapshots.size(), 3u);
  // Four exchanges before the last, each a message, the tool call and its result.
  EXPECT_EQ(state().api_snapshots.back().length, 4 * 3u);

  // Each level keeps 60 bytes: with room for 100 the newest two stay (the newest always does).
  state().set_undo_bounds({.max_levels = 10, .max_kept_bytes = 100});
  exchange("第五轮");
  EXPECT_EQ(state().outline_snapshots.size(), 2u);

  // Undo walks back what is kept; past it the history still goes and the API list is emptied.
  EXPECT_EQ(*harness_.call("chat_undo_last"), "true");
  EXPECT_EQ(read_file(outline_dir() / "basic" / "type.md"), fmt::format("{:060}", 5));
  EXPECT_EQ(state().api_messages.size(), 5 * 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(*harness_.call("chat_undo_last"), "true");
  EXPECT_EQ(read_file(outline_dir() / "basic" / "type.md"), fmt::format("{:060}", 4));
  EXPECT_EQ(state().api_messages.size(), 2 * 3u);
  EXPECT_EQ(*harness_.call("chat_undo_last"), "true");
  EXPECT_TRUE(state().api_messages.empty());
  EXPECT_EQ(history().size(), 2u);
}

TEST_F(ChatTest, DebugLogIsPrivateAndNeverHoldsTheToken) {
  fs::path dir = home_.home() / "logs";
  assistant::configure_chat_debug_log(dir);
  FakeReply echo;
  echo.status = 403;
  echo.reason = "Forbidden";
  echo.chunked = false;
  echo.pieces = {"token tok-secret-123 is not allowed"};
  fake_.push(echo);
  send_and_wait(send_args("你好"));
  auto file = assistant::chat_debug_log_file();
  assistant::configure_chat_debug_log(std::nullopt);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->parent_path(), dir / fmt::format("chat-log-{}", ::geteuid()));
  struct stat st{};
  ASSERT_EQ(::stat(file->parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string log = read_file(*file);
  EXPECT_THAT(log, HasSubstr("[run#0] [chat] chat_send_message called: msg='你好'\n"));
  EXPECT_THAT(log, HasSubstr("[run#0] [chat] API error: API 错误 403 Forbidden: token [redacted] is not allowed\n"));
  EXPECT_THAT(log, Not(HasSubstr("tok-secret-123")));
  EXPECT_THAT(stream()[1]["message"].get<std::string>(), HasSubstr("tok-secret-123"));
}

TEST_F(ChatTest, AWorldSettingSetForABookReachesOnlyThatBooksTurns) {
  auto context = [&](const std::string& book) {
    auto text = assistant::outline_get_context(harness_.shell(), book);
    return text ? *text : text.error();
  };
  EXPECT_EQ(*harness_.call("chat_set_worldview_content", {{"content", "浮岛悬空"}, {"bookId", "book-a"}}), "null");
  EXPECT_THAT(context("book-a"), HasSubstr("浮岛悬空"));
  EXPECT_THAT(context("book-b"), Not(HasSubstr("浮岛悬空")));
  EXPECT_THAT(context("book-b"), HasSubstr("当前未绑定世界观"));
  // Without a book it is the whole chat's, as before.
  EXPECT_EQ(*harness_.call("chat_set_worldview_content", {{"content", "群星"}}), "null");
  EXPECT_THAT(context("book-b"), HasSubstr("群星"));
}

}  // namespace
}  // namespace testing_support
