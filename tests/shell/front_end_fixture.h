#pragma once
// The shipped front end in the real window with the helpers its tests share: making books,
// volumes and chapters through the page's bridge, opening a book on a panel, losing the window
// as a killed application does, and waiting for the error bar.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json_write.h"
#include "tests/shell/window_fixtures.h"
#include "tests/support/test_pictures.h"
#include "tests/support/fake_messages_service.h"

namespace testing_support {

class FrontEndTest : public ShippedPageTest {
 protected:
  using json = core::json;

  void SetUp() override {
    started_ = std::chrono::steady_clock::now();
    ShippedPageTest::SetUp();
  }

  // The window gone without the page being asked, as when the application is killed.
  void lose_window() {
    page_.reset();
    shell_.reset();
    dispatcher_.reset();
  }

  // The world-setting service's next answer, with no service settings from the environment.
  static void answer_world_setting(FakeMessagesService& fake, const std::string& text) {
    for (const char* name : {"ANTHROPIC_API_KEY", "CLAUDE_API_KEY", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_BASE_URL",
                             "ANTHROPIC_MODEL", "OPENAI_API_KEY", "OPENAI_BASE_URL"})
      ::unsetenv(name);
    FakeReply reply;
    reply.content_type = "application/json";
    reply.chunked = false;
    reply.pieces = {core::to_compact(core::json{{"choices", {{{"message", {{"content", text}}}}}}})};
    fake.push(reply);
  }

  // The terminal panel as window.__terminalPanel, and window.__screen() the text of its widget.
  void watch_terminal() {
    js("const p = (await import('/views/terminal.js')).default; window.__terminalPanel = p;"
       "window.__screen = () => { const b = p.term.buffer.active; const lines = [];"
       "  for (let i = 0; i < b.length; i += 1) lines.push(b.getLine(i).translateToString(true));"
       "  return lines.join('\\n'); }; return true;");
  }

  // Submits the topmost dialog (its primary button).
  void confirm_dialog() { click(".dialog-backdrop:last-child .dialog-actions button.primary"); }

  json make_book(const std::string& title) { return invoke("create_book", {{"book", {{"title", title}}}}); }

  fs::path data_root() const { return home_.data_root(); }
  fs::path book_dir(const json& book) const { return data_root() / "books" / book["id"].get<std::string>(); }

  json make_chapter(const json& book, const std::string& volume_id, const std::string& title, const std::string& content) {
    return invoke("create_chapter", {{"chapter", {{"bookId", book["id"]}, {"volumeId", volume_id}, {"title", title}, {"content", content}}}});
  }
  json make_volume(const json& book, const std::string& title) {
    return invoke("create_volume", {{"volume", {{"bookId", book["id"]}, {"title", title}}}});
  }

  // Opens a book from the shelf, on one of its panels, and waits for its chapter list.
  void open_book(const json& book, const std::string& panel = "") {
    click("[data-view=library]");
    std::string card = "#books [data-book-id='" + book["id"].get<std::string>() + "']";
    ASSERT_TRUE(wait_for("document.querySelector(\"" + card + "\")"));
    const std::string loaded = "Number(document.querySelector('#catalog')?.dataset.loaded || 0)";
    int loads = js("return " + loaded + ";").get<int>();
    click(card + " [data-action=open]");
    ASSERT_TRUE(wait_for(loaded + " > " + std::to_string(loads)));
    if (!panel.empty()) click("[data-panel=" + panel + "]");
  }

  // The ids of a book's chapters, volume by volume, as the back end lists them.
  std::vector<std::vector<std::string>> catalog_ids(const json& book) {
    auto list = invoke("get_chapters", {{"bookId", book["id"]}});
    std::vector<std::vector<std::string>> out;
    for (const auto& v : list["volumes"]) {
      out.emplace_back();
      out.back().push_back(v["title"]);
      for (const auto& c : list["chapters"]) {
        std::string in = c["volumeId"].is_null() ? "default" : c["volumeId"].get<std::string>();
        if (in == v["id"]) out.back().push_back(c["title"]);
      }
    }
    return out;
  }

  bool error_shown(const std::string& prefix) {
    return wait_for("!document.querySelector('#error-bar').hidden && document.querySelector('#error-text').textContent.startsWith(" +
                    core::quote(prefix) + ")");
  }

  // The entries of a backups folder ("manual" or "auto"), by name.
  std::vector<std::string> backups(const std::string& kind) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data_root() / "backups" / kind, ec)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Runs the page's automatic-backup check as its timer would, and waits for it.
  void check_auto_backup() { js("await (await import('/lib/auto_backup.js')).autoBackup.check(); return true;"); }

  // Opens a chapter of an open book in the editor and waits for its text.
  void open_chapter(const json& chapter) {
    click(".chapter-row[data-chapter-id='" + chapter["id"].get<std::string>() + "']");
    ASSERT_TRUE(wait_for("document.querySelector('#chapter-content')?.value === " + core::quote(chapter["content"].get<std::string>())));
  }

  // Keys typed into the focused editor through the browser's own editing, as typing does.
  void type_keys(const std::string& text) {
    js("const t = document.querySelector('#chapter-content'); t.editor.focus(); t.editor.select(t.editor.length);"
       "for (const ch of " + core::quote(text) + ") document.execCommand('insertText', false, ch); return true;");
  }

  std::string status_line() { return text("#events"); }

  // The next file chooser the page opens is answered with `path`, as an author picking that
  // file in it; a chooser opened with nothing to pick is cancelled.
  void pick_in_next_chooser(const fs::path& path) {
    chooser_pick_ = path.string();
    if (chooser_hooked_) return;
    chooser_hooked_ = true;
    g_signal_connect(shell_->web_view(), "run-file-chooser", G_CALLBACK(&FrontEndTest::answer_chooser), this);
  }
  static gboolean answer_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
    auto* self = static_cast<FrontEndTest*>(data);
    if (self->chooser_pick_.empty()) {
      webkit_file_chooser_request_cancel(request);
      return TRUE;
    }
    const char* files[] = {self->chooser_pick_.c_str(), nullptr};
    webkit_file_chooser_request_select_files(request, files);
    self->chooser_pick_.clear();
    return TRUE;
  }
  std::string chooser_pick_;
  bool chooser_hooked_ = false;

  std::chrono::steady_clock::time_point started_;
};

}  // namespace testing_support
