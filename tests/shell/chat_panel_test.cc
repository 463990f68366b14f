// The assistant panel of an open book in the real window, against the real chat commands and a
// scripted messages service on loopback: settings kept in the page, a streamed answer with a
// tool call, stop, undo, clear, history after the page reloads, and a hostile answer whose
// markup must stay inert.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "app/setup_app.h"
#include "assistant/chat_state.h"
#include "config/app_config.h"
#include "core/files.h"
#include "core/task_pool.h"
#include "ipc/command_table.h"
#include "ipc/dispatcher.h"
#include "shell/gtk/gtk_shell.h"
#include "tests/shell/page_driver.h"
#include "tests/shell/window_fixtures.h"
#include "tests/support/fake_messages_service.h"
#include "tests/support/temp_home.h"

namespace {

using core::json;
using testing_support::FakeMessagesService;
using testing_support::FakeReply;
using testing_support::PageDriver;

class ChatPanelTest : public testing_support::ShippedPageTest {
 protected:
  void TearDown() override {
    if (service_) service_->release_held();
    ShippedPageTest::TearDown();
  }

  bool shelf_painted() { return page_->wait_for("document.querySelector('#books[data-count]')"); }

  // Opens the book from the shelf on the assistant panel, once its history has been drawn.
  void open_chat(const json& book) {
    click("[data-view=library]");
    std::string card = "#books [data-book-id='" + book["id"].get<std::string>() + "']";
    ASSERT_TRUE(wait_for("document.querySelector(\"" + card + "\")"));
    click(card + " [data-action=open]");
    ASSERT_TRUE(wait_for("document.querySelector('[data-panel=chat]')"));
    click("[data-panel=chat]");
    ASSERT_TRUE(wait_for("!document.querySelector('#panel-chat').hidden && document.querySelector('#chat-messages').dataset.count !== undefined"));
  }

  void send(const std::string& message) {
    fill("#chat-input", message);
    click("#chat-send");
  }

  bool turn_ended() { return wait_for("document.querySelector('#chat-messages').dataset.generating === '0'"); }
  int entries() { return js("return document.querySelectorAll('#chat-messages .chat-message').length;").get<int>(); }
  // The text of the newest assistant entry.
  std::string last_answer() {
    return js("const all = document.querySelectorAll('#chat-messages .chat-message.assistant'); "
              "return all.length ? all[all.length - 1].querySelector('.chat-body').textContent : '';")
        .get<std::string>();
  }

  std::unique_ptr<FakeMessagesService> service_ = std::make_unique<FakeMessagesService>();
};

// A hostile answer: raw HTML, a handler, script and javascript: links in several spellings.
const std::vector<std::string> kHostile = {
    "先看这个：<script>window.__pwned = 'script'; document.title = 'pwned';</script>\n\n",
    "<img src=x onerror=\"window.__pwned = 'img'\">\n\n",
    "[点我](javascript:window.__pwned='md-link') 与 [大写](JaVaScRiPt:window.__pwned='case') 与 [官网](https://example.com/a)\n\n",
    "<a href=\"javascript:window.__pwned='a'\" target=\"_top\">raw</a><iframe src=\"/\"></iframe><form action=\"/\"><button>提交</button></form>",
    "<svg onload=\"window.__pwned='svg'\"></svg>**结尾**"};

// What must hold in the page after a hostile answer was shown: nothing of it ran, and the DOM of
// the conversation holds no active element or attribute.
const char* kInert = R"JS(
  const box = document.querySelector('#chat-messages');
  const active = box.querySelectorAll('script, img, iframe, form, svg, object, embed, style, input, button, [onerror], [onload], [onclick], [style], [target]');
  const links = [...box.querySelectorAll('a[href]')].map((a) => a.getAttribute('href'));
  return { pwned: window.__pwned ?? null, title: document.title, active: active.length, links,
           literal: box.textContent.includes('<script>'), bold: !!box.querySelector('.chat-text strong'),
           rel: [...box.querySelectorAll('a[href]')].every((a) => a.rel === 'noopener noreferrer') };
)JS";

TEST_F(ChatPanelTest, ConversationStreamsStopsUndoesClearsAndKeepsHostileMarkupInert) {
  auto state = shell_->states().state<assistant::ChatState>();
  assistant::TurnLimits limits;
  limits.nudge_rounds = 0;  // a text answer ends the turn
  state->set_limits(limits);
  // The tool's result echoes markup: it is shown as text.
  const std::string tool_output = "<b>林舟</b><img src=x onerror=\"window.__pwned = 'tool'\">";
  state->set_tool_executor([&](const assistant::ToolInvocation&) -> core::Result<std::string> { return tool_output; });

  auto book = invoke("create_book", {{"book", {{"title", "长夜行"}}}});
  open_chat(book);

  ASSERT_TRUE(wait_for("getComputedStyle(document.querySelector('#chat-messages')).overflowY === 'auto'"))
      << "the panel's stylesheet is served";
  // The service settings live in the page's local storage.
  ASSERT_TRUE(js("return document.querySelector('#chat-settings').open;").get<bool>()) << "first use shows the settings";
  const std::vector<std::pair<std::string, std::string>> settings = {
      {"baseUrl", service_->base_url()}, {"apiKey", "tok-123"}, {"model", "model-x"},
      {"userId", "u-1"}, {"module", "writing"}, {"operationId", "op-9"}};
  for (const auto& [name, value] : settings) fill("#chat-settings input[name=" + name + "]", value);
  auto stored = json::parse(js("return localStorage.getItem('tandrel.chat.service');").get<std::string>());
  for (const auto& [name, value] : settings) EXPECT_EQ(stored[name], value) << name;

  // A turn with a tool call whose input arrives in pieces, then a text answer.
  service_->push(FakeMessagesService::tool_answer("toolu_1", "get_outline_context", {"{\"query\":\"主", "角\"}"}, "先查一下大纲。"));
  service_->push(FakeMessagesService::text_answer({"查到了：", "**主角**叫林舟。"}));
  send("主角叫什么？");
  ASSERT_TRUE(turn_ended());
  ASSERT_TRUE(wait_for("document.querySelector('#chat-messages .chat-text strong')?.textContent === '主角'")) << last_answer();
  EXPECT_EQ(entries(), 2);
  EXPECT_EQ(text("#chat-messages .chat-message.user .chat-body"), "主角叫什么？");
  EXPECT_EQ(js("return document.querySelector('#chat-input').value;"), "") << "a sent message leaves the input";
  auto tool = js(R"JS(
    const t = document.querySelector('#chat-messages .chat-tool');
    const body = t.closest('.chat-body');
    return { name: t.querySelector('summary code').textContent, input: JSON.parse(t.querySelector('.chat-tool-input').textContent),
             output: t.querySelector('.chat-tool-output').textContent, imgs: body.querySelectorAll('img, b').length,
             order: [...body.children].map((n) => n.className) };
  )JS");
  EXPECT_EQ(tool["name"], "get_outline_context");
  EXPECT_EQ(tool["input"], json({{"query", "主角"}}));
  EXPECT_EQ(tool["output"], tool_output) << "the result is shown as text";
  EXPECT_EQ(tool["imgs"], 0);
  EXPECT_EQ(tool["order"], json({"chat-text markdown", "chat-tool", "chat-text markdown"})) << "text, tool, text as they came";
  ASSERT_EQ(service_->request_count(), 2u);
  auto first = service_->requests()[0];
  EXPECT_EQ(first.json()["model"], "model-x");
  EXPECT_EQ(first.header("Authorization").value_or(""), "Bearer tok-123");
  EXPECT_EQ(first.header("X-Plotwick-Operation-Id").value_or(""), "op-9");
  EXPECT_EQ(first.json()["messages"].back()["content"], "主角叫什么？");

  // An answer that stalls: its text shows while it streams, and stop ends the turn.
  FakeReply stalled = FakeMessagesService::text_answer({"正在构思第一段"});
  stalled.pieces.resize(3);  // message and block start, one delta; no end
  stalled.hold_open = true;
  service_->push(stalled);
  send("写下一段");
  ASSERT_TRUE(wait_for("document.querySelector('#chat-messages').dataset.generating === '1' && "
                       "document.querySelector('#chat-messages .chat-message.streaming')?.textContent.includes('正在构思第一段')"))
      << last_answer();
  EXPECT_TRUE(js("return document.querySelector('#chat-send').disabled && !document.querySelector('#chat-stop').disabled;").get<bool>());
  click("#chat-stop");
  ASSERT_TRUE(turn_ended());
  EXPECT_EQ(entries(), 4);
  EXPECT_NE(last_answer().find("正在构思第一段"), std::string::npos) << "what arrived stays shown";
  service_->release_held();

  // Undo takes the stopped exchange back, in the page and in the chat.
  click("#chat-undo");
  ASSERT_TRUE(wait_for("document.querySelectorAll('#chat-messages .chat-message').length === 2")) << entries();
  EXPECT_EQ(invoke("chat_get_history").size(), 2u);

  // A hostile answer is shown, but nothing in it runs or stays active.
  service_->push(FakeMessagesService::text_answer(kHostile));
  send("给我一个链接");
  ASSERT_TRUE(turn_ended());
  ASSERT_TRUE(wait_for("document.querySelector('#chat-messages').textContent.includes('结尾')")) << last_answer();
  // Clicking every link but the outside one (which would start the browser) runs nothing and
  // never navigates the window.
  auto path = js("return location.pathname;");
  js("for (const a of document.querySelectorAll('#chat-messages a:not([href^=\"https:\"])')) a.click();");
  auto inert = js(kInert);
  EXPECT_TRUE(inert["pwned"].is_null()) << inert.dump();
  EXPECT_EQ(inert["title"], "砚舟");
  EXPECT_EQ(inert["active"], 0) << inert.dump();
  EXPECT_EQ(inert["links"], json({"https://example.com/a"}));
  EXPECT_TRUE(inert["rel"].get<bool>());
  EXPECT_TRUE(inert["literal"].get<bool>()) << "raw HTML is shown as text";
  EXPECT_TRUE(inert["bold"].get<bool>()) << "Markdown is still rendered";
  EXPECT_EQ(js("return location.pathname;"), path);

  // After the page reloads, the settings and the conversation come back, still inert.
  js("setTimeout(() => location.reload(), 0);");
  ASSERT_TRUE(wait_for("!document.querySelector('#chat-messages') && document.querySelector('#books[data-count]')"));
  open_chat(book);
  ASSERT_TRUE(wait_for("document.querySelectorAll('#chat-messages .chat-message').length === 4")) << entries();
  EXPECT_EQ(js("return document.querySelector('#chat-settings input[name=baseUrl]').value;"), service_->base_url());
  EXPECT_FALSE(js("return document.querySelector('#chat-settings').open;").get<bool>()) << "set up: the settings stay folded";
  // The stored history keeps the answer texts (tool calls are shown only while they happen),
  // rendered off the page's thread a moment after the entries.
  ASSERT_TRUE(wait_for("document.querySelector('#chat-messages .chat-message.assistant .chat-text strong')?.textContent === '主角'"))
      << last_answer();
  ASSERT_TRUE(wait_for("document.querySelector('#chat-messages').textContent.includes('结尾')")) << last_answer();
  inert = js(kInert);
  EXPECT_TRUE(inert["pwned"].is_null()) << inert.dump();
  EXPECT_EQ(inert["active"], 0) << inert.dump();

  // Clear, after confirming, empties the page and the chat.
  click("#chat-clear");
  ASSERT_TRUE(wait_for("document.querySelector('.dialog-backdrop:last-child .dialog-actions button.primary')"));
  click(".dialog-backdrop:last-child .dialog-actions button.primary");
  ASSERT_TRUE(wait_for("document.querySelectorAll('#chat-messages .chat-message').length === 0"));
  EXPECT_EQ(invoke("chat_get_history").size(), 0u);
}

// A refused message (a setting missing) ends the entry it started with the back end's text.
TEST_F(ChatPanelTest, MissingSettingIsShownAndFreesThePanel) {
  auto book = invoke("create_book", {{"book", {{"title", "空白"}}}});
  open_chat(book);
  fill("#chat-settings input[name=baseUrl]", service_->base_url());
  send("你好");
  ASSERT_TRUE(wait_for("document.querySelector('#chat-state').textContent === '缺少 NewAPI 用户 token，请重新登录后再试'"))
      << text("#chat-state");
  ASSERT_TRUE(turn_ended());
  EXPECT_EQ(text("#chat-messages .chat-error"), "缺少 NewAPI 用户 token，请重新登录后再试");
  EXPECT_FALSE(js("return document.querySelector('#chat-send').disabled;").get<bool>());
  EXPECT_EQ(js("return document.querySelector('#chat-input').value;"), "你好") << "the unsent message stays for another try";
  EXPECT_EQ(service_->request_count(), 0u);
}

// Undo puts back the outline files a turn's tool changed, and the open outline workshop shows
// them again without being reloaded by hand.
TEST_F(ChatPanelTest, UndoRestoresTheOutlineAndTheWorkshopFollows) {
  auto book = invoke("create_book", {{"book", {{"title", "旧梦"}}}});
  const std::string id = book["id"];
  json basic = {{"type", ""}, {"架空", false}, {"space", ""}, {"time", ""}, {"coreGimmick", ""},
                {"protagonistInfo", ""}, {"protagonistGender", ""}, {"storySetting", ""}};
  invoke("save_outline_workshop",
         {{"bookId", id},
          {"data", {{"basicSettings", basic}, {"editorPrompt", "旧的要求"}, {"updatedAt", ""}, {"volumes", json::array()},
                    {"plotEvents", json::array()}, {"characters", json::array()}, {"factions", json::array()},
                    {"locations", json::array()}, {"settingCategories", json::array()}, {"settings", json::array()}}}});
  const auto prompt_file = home_.data_root() / "books" / id / "outline" / "editor_prompt.md";
  ASSERT_TRUE(std::filesystem::exists(prompt_file));

  auto state = shell_->states().state<assistant::ChatState>();
  assistant::TurnLimits limits;
  limits.nudge_rounds = 0;
  state->set_limits(limits);
  // Stands in for the outline-writing tool.
  state->set_tool_executor([&](const assistant::ToolInvocation&) -> core::Result<std::string> {
    if (auto st = core::write_file_atomic(prompt_file, "新的要求"); !st) return core::fail(st.error());
    return std::string("已写入");
  });

  open_chat(book);
  click("[data-panel=workshop]");
  const std::string shows = "[...document.querySelectorAll('#workshop textarea')].some((t) => t.value === ";
  ASSERT_TRUE(wait_for(shows + "'旧的要求')"));
  click("[data-panel=chat]");
  fill("#chat-settings input[name=baseUrl]", service_->base_url());
  for (const char* name : {"apiKey", "model", "userId", "module", "operationId"}) fill(std::string("#chat-settings input[name=") + name + "]", "x");
  service_->push(FakeMessagesService::tool_answer("toolu_9", "write_outline_file", {"{}"}));
  service_->push(FakeMessagesService::text_answer({"改好了。"}));
  send("把编辑要求改一下");
  ASSERT_TRUE(turn_ended());
  ASSERT_TRUE(wait_for(shows + "'新的要求')")) << "the workshop follows the tool's change";

  click("#chat-undo");
  ASSERT_TRUE(wait_for("document.querySelectorAll('#chat-messages .chat-message').length === 0"));
  ASSERT_TRUE(wait_for(shows + "'旧的要求')")) << "the workshop follows the undo";
  EXPECT_EQ(core::read_text_file(prompt_file).value_or("?"), "旧的要求");
}

// Thousands of tiny pieces sent without a gap are drawn together once a frame, not one by one.
TEST_F(ChatPanelTest, AStreamOfThousandsOfTinyPiecesIsDrawnOnceAFrame) {
  auto state = shell_->states().state<assistant::ChatState>();
  assistant::TurnLimits limits;
  limits.nudge_rounds = 0;
  state->set_limits(limits);
  auto book = invoke("create_book", {{"book", {{"title", "长流"}}}});
  open_chat(book);
  fill("#chat-settings input[name=baseUrl]", service_->base_url());
  for (const char* name : {"apiKey", "model", "userId", "module", "operationId"}) fill(std::string("#chat-settings input[name=") + name + "]", "x");
  const int pieces = 5000;
  std::vector<std::string> deltas(pieces, "字");
  deltas.back() = "终";
  service_->push(FakeMessagesService::text_answer(deltas));
  js("window.__events = 0; (await import('/lib/bridge.js')).on('chat-stream', () => { window.__events += 1; });"
     "window.__batches = 0; document.addEventListener('tandrel:events', () => { window.__batches += 1; }); return true;");
  send("写一段长的");
  ASSERT_TRUE(turn_ended());
  ASSERT_TRUE(wait_for("document.querySelector('#chat-messages .chat-message.assistant .chat-text')?.textContent.trim().endsWith('终')"))
      << last_answer().size() << " " << text("#chat-state");
  json drawn = js("const box = document.querySelector('#chat-messages');"
                  "return [box.querySelector('.chat-message.assistant .chat-text').textContent.trim().length, Number(box.dataset.draws), window.__events,"
                  "  window.__batches];");
  EXPECT_EQ(drawn[0], pieces);
  EXPECT_GE(drawn[2].get<int>(), pieces) << "every piece arrived as its own event";
  EXPECT_LT(drawn[1].get<int>(), pieces / 10) << "drawn per piece";
  EXPECT_LT(drawn[3].get<int>(), pieces / 10) << "the page took the pieces one DOM event each";
  EXPECT_EQ(js("return (await import('/lib/markdown_later.js')).parsingIn();"), "worker")
      << "the growing answer is parsed off the page's thread";

  // The list follows the end while the author reads there, and stays where the author scrolled.
  const std::string at_end = "(() => { const b = document.querySelector('#chat-messages'); return b.scrollHeight > 2 * b.clientHeight && b.scrollHeight - b.scrollTop - b.clientHeight < 2; })()";
  ASSERT_TRUE(wait_for(at_end)) << js("const b = document.querySelector('#chat-messages'); return [b.scrollHeight, b.scrollTop, b.clientHeight];");
  js("document.querySelector('#chat-messages').scrollTop = 0; return true;");
  ASSERT_TRUE(wait_for("document.querySelector('#chat-messages').scrollTop === 0"));
  service_->push(FakeMessagesService::text_answer(std::vector<std::string>(2000, "又")));
  send("再写一段");
  ASSERT_TRUE(turn_ended());
  ASSERT_TRUE(wait_for("document.querySelector('#chat-messages').textContent.includes('又又又')"));
  js("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;");
  EXPECT_EQ(js("return document.querySelector('#chat-messages').scrollTop;"), 0) << "the list was pulled away from where the author reads";
}

}  // namespace
