// The shipped front end in the real window, against the real commands and a temporary data
// root: each view's main path driven through the page as an author would, and how each view
// shows a refusal of the back end.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "app/setup_app.h"
#include "config/app_config.h"
#include "core/task_pool.h"
#include "ipc/command_table.h"
#include "ipc/dispatcher.h"
#include "shell/gtk/gtk_shell.h"
#include "store/book_files.h"
#include "tests/shell/page_driver.h"
#include "tests/shell/xvfb_display.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using core::json;
using testing_support::PageDriver;

class FrontEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing_support::XvfbDisplay::available()) return;
    display_ = new testing_support::XvfbDisplay();
    if (display_->ok()) gtk_ready_ = gtk_init_check(nullptr, nullptr);
  }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }

  void SetUp() override {
    if (!display_) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(display_->ok()) << display_->error();
    ASSERT_TRUE(gtk_ready_) << "GTK could not open the Xvfb display";
    ::setenv("XDG_CONFIG_HOME", (home_.home() / ".config").c_str(), 1);
    started_ = std::chrono::steady_clock::now();
    context_ = config::build_app_context(config::embedded_assets());
    shell::gtk::ShellOptions options;
    options.ephemeral = true;
    shell_ = std::make_unique<shell::gtk::GtkShell>(context_, options);
    dispatcher_ = std::make_unique<ipc::Dispatcher>(ipc::Context{*shell_, tasks_}, ipc::command_table());
    shell_->set_invoke_handler([this](std::string name, core::json payload, shell::gtk::Respond respond) {
      return dispatcher_->handle_invoke(ipc::Invoke{std::move(name), std::move(payload), std::move(respond)});
    });
    ASSERT_TRUE(shell_->create_main_window().has_value());
    testing::internal::CaptureStderr();
    auto setup = app::setup_app(*shell_);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(setup.has_value()) << setup.error();
    page_ = std::make_unique<PageDriver>(shell_->web_view());
    ASSERT_TRUE(page_->wait_for("document.querySelector('#books[data-count]')")) << "the shelf never painted";
  }

  void TearDown() override {
    page_.reset();
    shell_.reset();
  }

  // A command through the page's own bridge and the real dispatcher.
  json invoke(const std::string& cmd, const json& args = json::object()) {
    auto answer = page_->run("return await window.__TANDREL__.invoke(" + core::quote(cmd) + ", " + args.dump() + ");");
    EXPECT_TRUE(answer.has_value()) << cmd << ": " << answer.error();
    return answer ? *answer : json();
  }

  // Runs page script; fails the test when it throws.
  json js(const std::string& body) {
    auto answer = page_->run(body);
    EXPECT_TRUE(answer.has_value()) << answer.error() << "\n in: " << body;
    return answer ? *answer : json();
  }

  void click(const std::string& selector) {
    js("const n = document.querySelector(" + core::quote(selector) + "); if (!n) throw new Error('no ' + " +
       core::quote(selector) + "); n.click();");
  }

  // Sets a form control and tells the page, as typing would.
  void fill(const std::string& selector, const std::string& value) {
    js("const n = document.querySelector(" + core::quote(selector) + "); if (!n) throw new Error('no ' + " +
       core::quote(selector) + "); n.value = " + core::quote(value) +
       "; n.dispatchEvent(new Event('input', { bubbles: true })); n.dispatchEvent(new Event('change', { bubbles: true }));");
  }

  bool wait_for(const std::string& expression) { return page_->wait_for(expression); }
  std::string text(const std::string& selector) { return page_->text(selector); }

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
    int loads = js("return Number(document.querySelector('#catalog').dataset.loaded || 0);").get<int>();
    click(card + " [data-action=open]");
    ASSERT_TRUE(wait_for("Number(document.querySelector('#catalog').dataset.loaded || 0) > " + std::to_string(loads)));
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

  static inline testing_support::XvfbDisplay* display_ = nullptr;
  static inline bool gtk_ready_ = false;
  testing_support::TempHome home_;
  std::chrono::steady_clock::time_point started_;
  config::AppContext context_;
  core::TaskPool tasks_{2};
  std::unique_ptr<shell::gtk::GtkShell> shell_;
  std::unique_ptr<ipc::Dispatcher> dispatcher_;
  std::unique_ptr<PageDriver> page_;
};

TEST_F(FrontEndTest, ShelfCreatesSearchesSortsAndContinuesWriting) {
  auto painted = std::chrono::steady_clock::now() - started_;
  std::cout << "[ timing ] first book list painted "
            << std::chrono::duration_cast<std::chrono::milliseconds>(painted).count() << " ms after start\n";

  // A book made through the form dialog.
  click("#new-book");
  ASSERT_TRUE(wait_for("document.querySelector('.dialog input[name=title]')"));
  fill(".dialog input[name=title]", "长夜行");
  fill(".dialog input[name=author]", "青灯");
  confirm_dialog();
  ASSERT_TRUE(wait_for("document.querySelector('#books').dataset.count === '1'"));
  auto books = invoke("get_books");
  ASSERT_EQ(books.size(), 1u);
  EXPECT_EQ(books[0]["title"], "长夜行");
  EXPECT_EQ(books[0]["author"], "青灯");
  EXPECT_TRUE(books[0]["genre"].is_null()) << "an untouched field is not sent";

  // Search and sort go through the back end; the shelf shows their answer.
  auto second = make_book("Alpha 之书");
  auto chapter = invoke("create_chapter", {{"chapter", {{"bookId", second["id"]}, {"title", "开端"}, {"content", "第一句话。"}}}});
  click("[data-view=library]");
  fill(".search", "ALPHA");
  ASSERT_TRUE(wait_for("document.querySelector('#books').dataset.count === '1'"));
  EXPECT_EQ(text("#books h3"), "Alpha 之书");
  fill(".search", "");
  fill("select[aria-label=排序]", "title:asc");
  ASSERT_TRUE(wait_for("document.querySelector('#books').dataset.count === '2'"));
  EXPECT_EQ(js("return [...document.querySelectorAll('#books h3')].map((n) => n.textContent);"),
            json({"Alpha 之书", "长夜行"}));

  // The most recent writing opens its book at that chapter.
  ASSERT_TRUE(wait_for("document.querySelector('#continue-writing')"));
  click("#continue-writing");
  ASSERT_TRUE(wait_for("document.querySelector('#chapter-content') && document.querySelector('#chapter-content').value === '第一句话。'"));
  EXPECT_EQ(text("#book-title"), "《Alpha 之书》");
}

TEST_F(FrontEndTest, ShelfShowsARefusalUntilDismissed) {
  auto book = make_book("无处可寻");
  click("[data-view=library]");
  ASSERT_TRUE(wait_for("document.querySelector('#books').dataset.count === '1'"));
  fs::remove_all(data_root() / "books" / book["id"].get<std::string>());
  click("#books [data-action=folder]");
  ASSERT_TRUE(wait_for("!document.querySelector('#error-bar').hidden"));
  EXPECT_TRUE(text("#error-text").starts_with("文件夹不存在: ")) << text("#error-text");
  click("#error-close");
  EXPECT_TRUE(js("return document.querySelector('#error-bar').hidden;").get<bool>());
}

using Ids = std::vector<std::vector<std::string>>;

TEST_F(FrontEndTest, ChaptersMoveReorderAndCarryStatusNoteAndTarget) {
  auto book = make_book("山河");
  auto a = make_volume(book, "甲卷");
  auto b = make_volume(book, "乙卷");
  auto c1 = make_chapter(book, a["id"], "一", "天色将明。");
  auto c2 = make_chapter(book, a["id"], "二", "风起于青萍之末。");
  make_chapter(book, b["id"], "三", "");
  open_book(book);

  auto row = [](const json& c) { return ".chapter-row[data-chapter-id='" + c["id"].get<std::string>() + "']"; };
  int loads = js("return Number(document.querySelector('#catalog').dataset.loaded);").get<int>();
  auto reloaded = [&] {
    bool ok = wait_for("Number(document.querySelector('#catalog').dataset.loaded) > " + std::to_string(loads));
    loads = js("return Number(document.querySelector('#catalog').dataset.loaded);").get<int>();
    return ok;
  };

  // Up within its volume.
  click(row(c2) + " [data-action=up]");
  ASSERT_TRUE(reloaded());
  EXPECT_EQ(catalog_ids(book), (Ids{{"甲卷", "二", "一"}, {"乙卷", "三"}}));

  // Into the other volume, with status, note and target, through the chapter's settings.
  click(row(c1) + " [data-action=settings]");
  ASSERT_TRUE(wait_for("document.querySelector('.dialog select[name=volumeId]')"));
  fill(".dialog select[name=volumeId]", b["id"]);
  fill(".dialog select[name=status]", "completed");
  fill(".dialog textarea[name=note]", "此处埋下伏笔");
  fill(".dialog input[name=targetWords]", "3000");
  confirm_dialog();
  ASSERT_TRUE(reloaded());
  EXPECT_EQ(catalog_ids(book), (Ids{{"甲卷", "二"}, {"乙卷", "三", "一"}}));
  auto list = invoke("get_chapters", {{"bookId", book["id"]}});
  json moved;
  for (const auto& c : list["chapters"])
    if (c["id"] == c1["id"]) moved = c;
  EXPECT_EQ(moved["volumeId"], b["id"]);
  EXPECT_EQ(moved["status"], "completed");
  EXPECT_EQ(moved["note"], "此处埋下伏笔");
  EXPECT_EQ(moved["targetWords"], 3000);
  EXPECT_EQ(moved["content"], "天色将明。") << "moving keeps the text";

  // Volumes reorder too.
  click(".volume-row[data-volume-id='" + b["id"].get<std::string>() + "'] [data-action=up]");
  ASSERT_TRUE(reloaded());
  EXPECT_EQ(catalog_ids(book), (Ids{{"乙卷", "三", "一"}, {"甲卷", "二"}}));

  // A refusal: a volume whose chapter has text cannot be deleted; the book is unchanged.
  click(".volume-row[data-volume-id='" + a["id"].get<std::string>() + "'] [data-action=delete]");
  ASSERT_TRUE(wait_for("document.querySelector('.dialog')"));
  confirm_dialog();
  ASSERT_TRUE(error_shown("该卷下有 1 个章节有内容，无法删除: 二")) << text("#error-text");
  EXPECT_EQ(catalog_ids(book), (Ids{{"乙卷", "三", "一"}, {"甲卷", "二"}}));
}

TEST_F(FrontEndTest, AThreeThousandChapterBookBuildsOnlyTheRowsInSight) {
  auto book = make_book("长篇");
  std::string id = book["id"];
  store::Catalog catalog{id, {}};
  for (int v = 0; v < 3; ++v) {
    store::CatalogVolume volume{"vol-" + std::to_string(v), "第" + std::to_string(v + 1) + "卷", v, "2026-01-01T00:00:00+00:00", {}};
    for (int c = 0; c < 1000; ++c) {
      std::string cid = volume.id + "-" + std::to_string(c);
      volume.chapters.push_back({cid, "第" + std::to_string(v * 1000 + c + 1) + "章", volume.id, c, "draft", std::nullopt,
                                 std::nullopt, 4, "2026-01-01T00:00:00+00:00", "2026-01-01T00:00:00+00:00"});
      ASSERT_TRUE(store::write_chapter_file(id, volume.id, cid, "正文一句").has_value());
    }
    catalog.volumes.push_back(std::move(volume));
  }
  ASSERT_TRUE(store::write_catalog(id, catalog).has_value());
  open_book(book);
  auto figures = js("const c = document.querySelector('#catalog'); return { build: Number(c.dataset.buildMs), paint: Number(c.dataset.paintMs), load: Number(c.dataset.loadMs), rows: c.querySelectorAll('.row').length };");
  std::cout << "[ timing ] 3000-chapter list painted " << figures["paint"] << " ms after its data arrived ("
            << figures["load"] << " ms with get_chapters; " << figures["build"] << " ms building it)\n";
  EXPECT_LT(figures["rows"].get<int>(), 120) << "only the rows in sight are built";
  EXPECT_EQ(text(".catalog-head .meta"), "3 卷 · 3000 章 · 12,000 字");

  // Scrolling to the end shows the last chapter, which then opens.
  js("const c = document.querySelector('#catalog'); c.scrollTop = c.scrollHeight; c.dispatchEvent(new Event('scroll'));");
  ASSERT_TRUE(wait_for("document.querySelector(\".chapter-row[data-chapter-id='vol-2-999']\")"));
  click(".chapter-row[data-chapter-id='vol-2-999']");
  ASSERT_TRUE(wait_for("document.querySelector('#chapter-title').value === '第3000章'"));
}

}  // namespace
