// The shipped front end in the real window, against the real commands and a temporary data
// root: each view's main path driven through the page as an author would, and how each view
// shows a refusal of the back end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>

#include "app/setup_app.h"
#include "config/app_config.h"
#include "core/files.h"
#include "core/task_pool.h"
#include "core/word_count.h"
#include "ipc/command_table.h"
#include "ipc/dispatcher.h"
#include "safety/text_fingerprint.h"
#include "shell/gtk/gtk_shell.h"
#include "store/book_files.h"
#include "store/paths.h"
#include "tests/shell/front_end_fixture.h"
#include "tests/shell/page_driver.h"
#include "tests/shell/window_fixtures.h"
#include "tests/support/fake_messages_service.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using core::json;
using testing_support::PageDriver;

using testing_support::FrontEndTest;

TEST_F(FrontEndTest, ShelfCreatesSearchesSortsAndContinuesWriting) {
  auto painted = std::chrono::steady_clock::now() - started_;
  ASSERT_TRUE(wait_for("document.querySelector('#books').dataset.firstPaintMs"));
  std::cout << "[ timing ] first book list painted "
            << std::chrono::duration_cast<std::chrono::milliseconds>(painted).count() << " ms after the window was made, "
            << js("return document.querySelector('#books').dataset.firstPaintMs;").get<std::string>()
            << " ms after the page began loading\n";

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
  ASSERT_TRUE(wait_for("document.querySelector('#books').dataset.count === '1' && document.querySelector('#books h3').textContent === 'Alpha 之书'"))
      << text("#books");
  fill(".search", "");
  fill("select[aria-label=排序]", "title:asc");
  ASSERT_TRUE(wait_for("[...document.querySelectorAll('#books h3')].map((n) => n.textContent).join('|') === 'Alpha 之书|长夜行'"))
      << text("#books");
  fill("select[aria-label=排序]", "created_at:asc");
  ASSERT_TRUE(wait_for("[...document.querySelectorAll('#books h3')].map((n) => n.textContent).join('|') === '长夜行|Alpha 之书'"))
      << text("#books");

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

// Enter pressed twice on the new-book form (two implicit submissions before the first answer)
// makes one book.
TEST_F(FrontEndTest, ANewBookFormSentTwiceMakesOneBook) {
  click("[data-view=library]");
  click("#new-book");
  ASSERT_TRUE(wait_for("document.querySelector('.dialog input[name=title]')"));
  fill(".dialog input[name=title]", "只此一本");
  js("const form = document.querySelector('.dialog form'); form.requestSubmit(); form.requestSubmit(); return true;");
  ASSERT_TRUE(wait_for("document.querySelector('#books').dataset.count === '1'"));
  testing_support::spin_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_EQ(invoke("get_books").size(), 1u);
}

// A stored target cannot be cleared through the book command: the form says so instead of
// pretending to have cleared it, and nothing stored changes.
TEST_F(FrontEndTest, ABookFormSaysWhatCannotBeCleared) {
  auto book = make_book("有目标的书");
  invoke("update_book", {{"id", book["id"]}, {"data", {{"targetWords", 300000}}}});
  click("[data-view=library]");
  ASSERT_TRUE(wait_for("document.querySelector('#books').dataset.count === '1'"));
  click("#books [data-action=edit]");
  ASSERT_TRUE(wait_for("document.querySelector('.dialog input[name=targetWords]')"));
  fill(".dialog input[name=targetWords]", "");
  confirm_dialog();
  ASSERT_TRUE(wait_for("!document.querySelector('.dialog .dialog-error').hidden"));
  EXPECT_EQ(text(".dialog .dialog-error"), "目标字数设置后不能清空，可改为 0");
  EXPECT_EQ(invoke("get_books")[0]["targetWords"], 300000);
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
  // The catalog as the page shows it: volume and chapter titles in order.
  auto shows = [&](const std::string& order) {
    return wait_for("[...document.querySelectorAll('#catalog .row')].sort((a, b) => parseInt(a.style.top) - parseInt(b.style.top))"
                    ".map((r) => r.querySelector('.row-title').textContent).join('|') === " + core::quote(order));
  };

  // Up within its volume.
  click(row(c2) + " [data-action=up]");
  ASSERT_TRUE(shows("甲卷|二|一|乙卷|三"));
  EXPECT_EQ(catalog_ids(book), (Ids{{"甲卷", "二", "一"}, {"乙卷", "三"}}));

  // Into the other volume, with status, note and target, through the chapter's settings.
  click(row(c1) + " [data-action=settings]");
  ASSERT_TRUE(wait_for("document.querySelector('.dialog select[name=volumeId]')"));
  fill(".dialog select[name=volumeId]", b["id"]);
  fill(".dialog select[name=status]", "completed");
  fill(".dialog textarea[name=note]", "此处埋下伏笔");
  fill(".dialog input[name=targetWords]", "3000");
  confirm_dialog();
  ASSERT_TRUE(shows("甲卷|二|乙卷|三|一"));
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
  ASSERT_TRUE(shows("乙卷|三|一|甲卷|二"));
  EXPECT_EQ(catalog_ids(book), (Ids{{"乙卷", "三", "一"}, {"甲卷", "二"}}));

  // A refusal: a volume whose chapter has text cannot be deleted; the book is unchanged.
  click(".volume-row[data-volume-id='" + a["id"].get<std::string>() + "'] [data-action=delete]");
  ASSERT_TRUE(wait_for("document.querySelector('.dialog')"));
  confirm_dialog();
  ASSERT_TRUE(error_shown("该卷下有 1 个章节有内容，无法删除: 二")) << text("#error-text");
  EXPECT_EQ(catalog_ids(book), (Ids{{"乙卷", "三", "一"}, {"甲卷", "二"}}));

  // Dragged onto a chapter of another volume, a chapter lands right before it.
  js("const dt = new DataTransfer();"
     "const send = (sel, type) => document.querySelector(sel).dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));"
     "send(" + core::quote(row(c2)) + ", 'dragstart'); send(" + core::quote(row(c1)) + ", 'dragover'); send(" + core::quote(row(c1)) + ", 'drop');");
  ASSERT_TRUE(shows("乙卷|三|二|一|甲卷"));
  EXPECT_EQ(catalog_ids(book), (Ids{{"乙卷", "三", "二", "一"}, {"甲卷"}}));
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

// Types text into the editor as an author would and saves with the button.
#define TYPE_AND_SAVE(content)                                                                   \
  do {                                                                                           \
    fill("#chapter-content", content);                                                           \
    click("#save-chapter");                                                                      \
    ASSERT_TRUE(wait_for("document.querySelector('#save-state').textContent.startsWith('已保存')")) \
        << text("#save-state") << " / " << text("#error-text");                                  \
  } while (0)

TEST_F(FrontEndTest, VersionsListPreviewDifferencesAndRestoreAfterConfirming) {
  auto book = make_book("旧梦");
  auto chapter = invoke("create_chapter", {{"chapter", {{"bookId", book["id"]}, {"title", "序"}, {"content", "第一稿：雨夜。"}}}});
  open_book(book);
  click(".chapter-row[data-chapter-id='" + chapter["id"].get<std::string>() + "']");
  ASSERT_TRUE(wait_for("document.querySelector('#chapter-content').value === '第一稿：雨夜。'"));
  TYPE_AND_SAVE("第二稿：晴天。");

  click("#chapter-versions");
  ASSERT_TRUE(wait_for("document.querySelector('#version-list .version')"));
  EXPECT_EQ(js("return document.querySelectorAll('#version-list .version').length;"), 1);
  EXPECT_TRUE(text("#version-list .version strong") == "自动保存") << text("#version-list .version");
  click("#version-list .version");
  ASSERT_TRUE(wait_for("document.querySelector('#version-preview .version-text')"));
  EXPECT_EQ(text("#version-preview .version-text"), "第一稿：雨夜。");
  // Against the editor's text, through the diff library the build brought in.
  fill("select[aria-label=预览方式]", "diff");
  ASSERT_TRUE(wait_for("document.querySelector('#version-preview .diff-removed')")) << text("#error-text");
  EXPECT_EQ(text("#version-preview .diff-removed"), "第一稿：雨夜。");
  EXPECT_EQ(text("#version-preview .diff-added"), "第二稿：晴天。");

  // Restoring asks first; declining changes nothing.
  click("#restore-version");
  ASSERT_TRUE(wait_for("document.querySelectorAll('.dialog').length === 2"));
  click(".dialog-backdrop:last-child .dialog-actions button:not(.primary)");
  ASSERT_TRUE(wait_for("document.querySelectorAll('.dialog').length === 1"));
  click("#restore-version");
  ASSERT_TRUE(wait_for("document.querySelectorAll('.dialog').length === 2"));
  confirm_dialog();
  ASSERT_TRUE(wait_for("!document.querySelector('.dialog') && document.querySelector('#chapter-content').value === '第一稿：雨夜。'"));
  auto after = invoke("get_chapters", {{"bookId", book["id"]}});
  EXPECT_EQ(after["chapters"][0]["content"], "第一稿：雨夜。");
  auto versions = invoke("list_chapter_versions", {{"bookId", book["id"]}, {"chapterId", chapter["id"]}});
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0]["kind"], "pre_restore");
  EXPECT_EQ(versions[0]["wordCount"], 7);

  // A refusal: with a snapshot file gone the chapter's versions cannot be listed; the dialog says why.
  fs::remove(versions[1]["path"].get<std::string>());
  click("#chapter-versions");
  ASSERT_TRUE(wait_for("!document.querySelector('.dialog-error').hidden"));
  EXPECT_TRUE(text(".dialog-error").starts_with("版本文件不存在: ")) << text(".dialog-error");
  EXPECT_EQ(js("return document.querySelectorAll('#version-list .version').length;"), 0);
}

TEST_F(FrontEndTest, SavingRecordsWritingAndTheStatisticsShowTheStreakAndGoals) {
  auto book = make_book("日更");
  auto chapter = invoke("create_chapter", {{"chapter", {{"bookId", book["id"]}, {"title", "第一章"}, {"content", "开头"}}}});
  open_book(book);
  click(".chapter-row[data-chapter-id='" + chapter["id"].get<std::string>() + "']");
  ASSERT_TRUE(wait_for("document.querySelector('#chapter-content').value === '开头'"));
  // While typed text is unsaved, the page asks before it is unloaded (the window's close request).
  const std::string asks = "const e = new Event('beforeunload', { cancelable: true }); dispatchEvent(e); return e.defaultPrevented;";
  EXPECT_EQ(js(asks), false);
  fill("#chapter-content", "开头之后");
  EXPECT_EQ(js(asks), true);
  TYPE_AND_SAVE("开头之后又写了十个字。");  // 11 words now, 9 more than before
  EXPECT_EQ(js(asks), false);
  ASSERT_TRUE(wait_for("document.querySelector('#save-state').textContent.includes('+9 字')")) << text("#save-state");
  auto totals = invoke("get_total_stats");
  EXPECT_EQ(totals["today_words"], 9);
  EXPECT_EQ(totals["streak"], 1);

  click("[data-view=stats]");
  ASSERT_TRUE(wait_for("document.querySelector('#stat-cards').dataset.state === 'loaded'"));
  EXPECT_EQ(text("[data-stat=streak] .stat-value"), "1 天");
  EXPECT_EQ(text("[data-stat=today] .stat-value"), "9 字");
  EXPECT_EQ(js("return [...document.querySelectorAll('.chart .bar-value')].map((n) => n.textContent).slice(0, 1);"), json({"9"}));

  // A daily goal made here shows its progress from the statistics, and the stored progress follows.
  click("#new-goal");
  ASSERT_TRUE(wait_for("document.querySelector('.dialog input[name=targetWords]')"));
  fill(".dialog input[name=targetWords]", "5");
  confirm_dialog();
  ASSERT_TRUE(wait_for("document.querySelector('#goals .goal-figure')")) << text(".dialog-error") << "|" << js("return document.querySelector('.dialog input[name=startDate]').value;");
  EXPECT_EQ(text("#goals .goal-figure"), "9 / 5 字 · 已完成");
  ASSERT_TRUE(wait_for("(await window.__TANDREL__.invoke('get_goals'))[0].currentWords === 9"));
  auto goals = invoke("get_goals");
  ASSERT_EQ(goals.size(), 1u);
  EXPECT_EQ(goals[0]["type"], "daily");
  EXPECT_EQ(goals[0]["currentWords"], 9);

  // A database that cannot be opened is reported, not shown as an empty record.
  fs::remove(data_root() / "tandrel.db");
  fs::create_directory(data_root() / "tandrel.db");
  click("[data-view=library]");
  click("[data-view=stats]");
  ASSERT_TRUE(error_shown("读取写作统计失败：")) << text("#error-text");
  EXPECT_EQ(js("return document.querySelector('#stat-cards').dataset.state;"), "failed");
}

TEST_F(FrontEndTest, TypedTextOutlivesALostWindowAsADraftAndTheCountShownIsTheStoredOne) {
  auto book = make_book("夜航");
  auto chapter = invoke("create_chapter", {{"chapter", {{"bookId", book["id"]}, {"title", "第一章"}, {"content", "旧的开头。"}}}});
  auto other = invoke("create_chapter", {{"chapter", {{"bookId", book["id"]}, {"title", "第二章"}, {"content", "另一章。"}}}});
  const std::string id = chapter["id"];
  const std::string row = ".chapter-row[data-chapter-id='" + id + "']";
  const std::string draft = "(await window.__TANDREL__.invoke('get_chapter_draft', " +
                            json{{"bookId", book["id"]}, {"chapterId", id}}.dump() + "))";
  auto stored_count = [&] {
    auto catalog = json::parse(core::read_text_file(book_dir(book) / "catalog.json").value_or("{}"));
    for (const auto& v : catalog["volumes"])
      for (const auto& c : v["chapters"])
        if (c["id"] == id) return c["wordCount"].get<long long>();
    return -1LL;
  };

  open_book(book);
  click(row);
  ASSERT_TRUE(wait_for("document.querySelector('#chapter-content').value === '旧的开头。'"));
  EXPECT_EQ(text("#word-count"), std::to_string(stored_count()) + " 字");

  const std::string typed = "# 雨夜\n\n**她**写下 3 行 English words。\n\n> 风停了。";
  fill("#chapter-content", typed);
  ASSERT_TRUE(wait_for(draft + "?.content === " + core::quote(typed)));

  // The window is lost with the text unsaved; the chapter file never had it.
  lose_window();
  ASSERT_NO_FATAL_FAILURE(start_window());
  open_book(book);
  click(row);
  ASSERT_TRUE(wait_for("document.querySelector('#restore-draft')"));
  EXPECT_EQ(js("return document.querySelector('#chapter-content').value;"), "旧的开头。");
  click("#restore-draft");
  ASSERT_TRUE(wait_for("!document.querySelector('.dialog') && document.querySelector('#chapter-content').value === " + core::quote(typed)));
  const std::string counted_while_unsaved = text("#word-count");

  // Saving stores the text, clears the draft, and the editor and the list show the stored count.
  click("#save-chapter");
  ASSERT_TRUE(wait_for("document.querySelector('#save-state').textContent.startsWith('已保存')")) << text("#save-state");
  ASSERT_TRUE(wait_for(draft + " === null"));
  EXPECT_EQ(invoke("get_chapters", {{"bookId", book["id"]}})["chapters"][0]["content"], typed);
  const std::string count = std::to_string(stored_count());
  EXPECT_EQ(text("#word-count"), count + " 字");
  EXPECT_EQ(counted_while_unsaved, count + " 字");
  EXPECT_EQ(text(row + " .meta"), count);

  // A draft the author discards is cleared and the saved text stays.
  invoke("save_chapter_draft", {{"bookId", book["id"]}, {"chapterId", id}, {"content", "不要的草稿"}});
  click(".chapter-row[data-chapter-id='" + other["id"].get<std::string>() + "']");
  ASSERT_TRUE(wait_for("document.querySelector('#chapter-content').value === '另一章。'"));
  click(row);
  ASSERT_TRUE(wait_for("document.querySelector('#discard-draft')"));
  click("#discard-draft");
  ASSERT_TRUE(wait_for(draft + " === null"));
  EXPECT_EQ(js("return document.querySelector('#chapter-content').value;"), typed);
  EXPECT_EQ(text("#save-state"), "");
}

// The page counts unsaved text itself; one table through both counters shows they agree.
TEST_F(FrontEndTest, ThePageCountsWordsAsTheBackEndDoes) {
  const std::vector<std::string> cases = {
      "", " \n\t\r\u3000\u00a0\u2028\u205f\v\f\u0085", "hello world", "三个字 两个", "# 标题\n正文", "***",
      "####### 标题", "#标题", "**加粗** abc `code`", "```\nlet x = 1;\n```\n正文", "```a```中```b```",
      "![图](a.png)正文", "![](a.png)", "[链接](http://example.com/a_b-c)", "[](x)", "[文](a)(b)",
      "1. 一\n2) 二\n3、三", "12、 项", "\u0661. 项", "\u3000\u30001. 项", "a-b_c", "中`文", "`a\nb`",
      "- 一\n* 二\n+ 三\n    - 四", "-项", "> 引用\n>引用", "a > b", "\xF0\x9F\x98\x80", "~~删除~~ (括号) [方括号] +-",
      "你好，世界。", "第1章 Chapter 12：她说 OK。\n\n\n\n  \n第二段 2024 年", "行一\r\n# 行二\r\n> 行三", "行\u2028# 不是标题",
      "\uFEFF开头", "   # 三个空格的标题\n    # 四个空格", "- \n-\t项\n1.项\n1. \n"};
  auto page = js("const { countWords } = await import('/lib/word_count.js'); return " + json(cases).dump() + ".map(countWords);");
  ASSERT_EQ(page.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(page[i].get<int64_t>(), core::count_words(cases[i])) << json(cases[i]).dump();
}

// A draft names the saved chapter it was made on by a fingerprint that page and back end
// must work out alike, in UTF-16 code units (emoji are two), and tell apart for near texts.
TEST_F(FrontEndTest, ThePageFingerprintsTextsAsTheBackEndDoes) {
  std::string long_text;
  for (int i = 0; i < 5000; ++i) long_text += "第" + std::to_string(i) + "段，夜色😀沉沉。\n";
  const std::vector<std::string> cases = {"", "a", "b", "ab", "ba", "春😀风", "春😀风。", "\r\n", "\uFEFF开头", "\xEF\xBF\xBF",
                                          long_text, long_text + " "};
  auto page = js("const { textFingerprint } = await import('/lib/text_fingerprint.js'); return " + json(cases).dump() +
                 ".map(textFingerprint);");
  ASSERT_EQ(page.size(), cases.size());
  std::set<std::string> seen;
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(page[i].get<std::string>(), safety::text_fingerprint(cases[i]).value_or("?")) << json(cases[i]).dump();
    seen.insert(page[i].get<std::string>());
  }
  EXPECT_EQ(seen.size(), cases.size()) << "two texts share a fingerprint";
  EXPECT_EQ(page[5], "4:" + page[5].get<std::string>().substr(2)) << "an emoji counts as two units";
  EXPECT_FALSE(safety::text_fingerprint("\xFF")) << "not UTF-8";
}

TEST_F(FrontEndTest, OutlineWorkshopSavesEditsToItsFiles) {
  auto book = make_book("仙途");
  open_book(book, "workshop");
  ASSERT_TRUE(wait_for("document.querySelector('#workshop').dataset.loaded"));
  fill("#ws-basic input[data-field=type]", "仙侠");
  click("[data-add=volume]");
  fill("#ws-volumes .item input[data-field=title]", "第一卷 风起");
  fill("#ws-volumes .item textarea[data-field=content]", "少年离乡。");
  click("[data-add=characters]");
  fill("#ws-characters .item input[data-field=name]", "张三");
  fill("#ws-characters .item textarea[data-field=info]", "主角，剑修。");
  click("[data-add=event]");
  fill("#ws-plot .item input[data-field=eventName]", "离乡");
  click("#save-workshop");
  ASSERT_TRUE(wait_for("document.querySelector('#workshop-state').textContent.startsWith('已保存')")) << text("#workshop-state");

  fs::path outline = book_dir(book) / "outline";
  EXPECT_EQ(testing_support::read_file(outline / "basic" / "type.md"), "仙侠");
  EXPECT_EQ(testing_support::read_file(outline / "basic" / "jiakong.md"), "false");
  std::string volume = testing_support::read_file(outline / "detail" / "00_第一卷 风起.md");
  EXPECT_TRUE(volume.starts_with("---\nid: ")) << volume;
  EXPECT_TRUE(volume.ends_with("title: \"第一卷 风起\"\nsortOrder: 0\nchapters: []\n---\n少年离乡。")) << volume;
  EXPECT_EQ(testing_support::read_file(outline / "structure" / "characters" / "00_张三.md"),
            "---\nname: 张三\nsortOrder: 0\n---\n主角，剑修。");
  auto loaded = invoke("load_outline_workshop", {{"bookId", book["id"]}});
  ASSERT_EQ(loaded["plotEvents"].size(), 1u);
  EXPECT_EQ(loaded["plotEvents"][0]["eventName"], "离乡");
  EXPECT_EQ(loaded["plotEvents"][0]["timePosition"], 1);

  // A change shows up after reopening the book.
  fill("#ws-volumes .item input[data-field=title]", "第一卷 启程");
  click("#save-workshop");
  ASSERT_TRUE(wait_for("document.querySelector('#workshop-state').textContent.startsWith('已保存')"));
  EXPECT_TRUE(fs::exists(outline / "detail" / "00_第一卷 启程.md"));
  EXPECT_FALSE(fs::exists(outline / "detail" / "00_第一卷 风起.md"));
}

TEST_F(FrontEndTest, OutlineWorkshopShowsSaveErrorsBesideTheirItem) {
  auto book = make_book("残卷");
  open_book(book, "workshop");
  ASSERT_TRUE(wait_for("document.querySelector('#workshop').dataset.loaded"));
  click("[data-add=volume]");
  click("[data-add=volume]");
  fill("#ws-volumes .item:nth-child(1) input[data-field=title]", "第一卷");
  fill("#ws-volumes .item:nth-child(2) input[data-field=title]", "???");

  // A title that cannot be a file name is caught before anything is written.
  click("#save-workshop");
  ASSERT_TRUE(wait_for("!document.querySelector('#ws-volumes .item:nth-child(2) .item-error').hidden"));
  EXPECT_TRUE(js("return document.querySelector('#ws-volumes .item:nth-child(1) .item-error').hidden;").get<bool>());
  EXPECT_FALSE(fs::exists(book_dir(book) / "outline"));

  // A refusal of the back end naming one volume's file is shown beside that volume.
  fill("#ws-volumes .item:nth-child(2) input[data-field=title]", "第二卷");
  fs::create_directories(book_dir(book) / "outline" / "detail" / "01_第二卷.md");
  click("#save-workshop");
  ASSERT_TRUE(wait_for("!document.querySelector('#ws-volumes .item:nth-child(2) .item-error').hidden"))
      << text("#workshop-state");
  EXPECT_TRUE(text("#ws-volumes .item:nth-child(2) .item-error").starts_with("保存失败：")) << text("#ws-volumes .item:nth-child(2) .item-error");
  EXPECT_EQ(text("#workshop-state"), "保存失败，见标出的条目");
  EXPECT_TRUE(js("return document.querySelector('#ws-volumes .item:nth-child(1) .item-error').hidden;").get<bool>());

  // The failed save changed no file: with the obstacle gone the workshop saves whole.
  fs::remove(book_dir(book) / "outline" / "detail" / "01_第二卷.md");
  EXPECT_FALSE(fs::exists(book_dir(book) / "outline" / "_meta.md"));
  click("#save-workshop");
  ASSERT_TRUE(wait_for("document.querySelector('#workshop-state').textContent.startsWith('已保存')"))
      << text("#workshop-state");

  // A volume file that does not read is named and left out; the rest is shown, and a save keeps it.
  fs::remove(book_dir(book) / "outline" / "detail" / "01_第二卷.md");
  testing_support::write_file(book_dir(book) / "outline" / "detail" / "01_第二卷.md", "没有开头的分隔线");
  // (Saved, nothing is unsaved, so the reload asks no confirmation.)
  click("#reload-workshop");
  ASSERT_TRUE(wait_for("document.querySelector('#workshop-state').textContent.includes('无法读取')"))
      << text("#workshop-state");
  EXPECT_NE(text("#workshop-state").find("01_第二卷.md"), std::string::npos) << text("#workshop-state");
  EXPECT_EQ(js("return document.querySelectorAll('#ws-volumes .item').length;"), 1);
  click("#save-workshop");
  ASSERT_TRUE(wait_for("document.querySelector('#workshop-state').textContent.includes('已保存')"))
      << text("#workshop-state");
  EXPECT_EQ(testing_support::read_file(book_dir(book) / "outline" / "detail" / "01_第二卷.md"), "没有开头的分隔线");
}

TEST_F(FrontEndTest, CharacterCardsAndTheOutlineTree) {
  auto book = make_book("群像");
  open_book(book, "characters");
  click("#new-character");
  ASSERT_TRUE(wait_for("document.querySelector('.dialog input[name=name]')"));
  fill(".dialog input[name=name]", "李四");
  fill(".dialog input[name=role]", "反派");
  confirm_dialog();
  ASSERT_TRUE(wait_for("document.querySelector('#characters .character')"));
  auto characters = invoke("get_characters", {{"bookId", book["id"]}});
  ASSERT_EQ(characters.size(), 1u);
  EXPECT_EQ(characters[0]["role"], "反派");
  EXPECT_TRUE(characters[0]["age"].is_null()) << "an untouched field is not sent";
  // An uploaded avatar is shown on the card, drawn from its thumbnail through the local-file scheme.
  const std::vector<int> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff,
                                ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, ';'};
  invoke("upload_avatar", {{"characterId", characters[0]["id"]}, {"bytes", gif}});
  click("[data-panel=chapters]");
  open_book(book, "characters");
  click("[data-panel=characters]");
  ASSERT_TRUE(wait_for("document.querySelector('#characters .avatar img')"));
  std::string src = js("return document.querySelector('#characters .avatar img').src;");
  EXPECT_TRUE(src.starts_with("asset://localhost/") && src.find("_avatar.thumb.jpg") != std::string::npos) << src;

  // Outline nodes: a top-level node, a child under it, the child taken out to the top level.
  click("[data-panel=outline-tree]");
  click("#new-root-node");
  ASSERT_TRUE(wait_for("document.querySelector('.dialog input[name=text]')"));
  fill(".dialog input[name=text]", "第一幕");
  confirm_dialog();
  ASSERT_TRUE(wait_for("document.querySelector('#outline-tree').dataset.count === '1'"));
  click("#outline-tree [data-action=add-child]");
  ASSERT_TRUE(wait_for("document.querySelector('.dialog input[name=text]')"));
  fill(".dialog input[name=text]", "相遇");
  confirm_dialog();
  ASSERT_TRUE(wait_for("document.querySelector('#outline-tree').dataset.count === '2' && document.querySelector('#outline-tree li li')"));
  EXPECT_EQ(text("#outline-tree li li .row-title"), "相遇");
  click("#outline-tree li li [data-action=outdent]");
  ASSERT_TRUE(wait_for("document.querySelector('#outline-tree > ul').children.length === 2"));
  auto nodes = invoke("get_outline_nodes", {{"bookId", book["id"]}});
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_TRUE(nodes[0]["parent_id"].is_null());
  EXPECT_TRUE(nodes[1]["parent_id"].is_null());
  EXPECT_EQ(nodes[0]["title"], "第一幕");
  EXPECT_EQ(nodes[1]["title"], "相遇");

  // A refusal while making a card stays in its dialog, which keeps what was typed.
  fs::remove(data_root() / "tandrel.db");
  fs::create_directory(data_root() / "tandrel.db");
  click("[data-panel=characters]");
  click("#new-character");
  ASSERT_TRUE(wait_for("document.querySelector('.dialog input[name=name]')"));
  fill(".dialog input[name=name]", "王五");
  confirm_dialog();
  ASSERT_TRUE(wait_for("!document.querySelector('.dialog-error').hidden"));
  EXPECT_FALSE(text(".dialog-error").empty());
  EXPECT_EQ(js("return document.querySelector('.dialog input[name=name]').value;"), "王五");
}

// The save dialog the page opened (the shell's own GTK file chooser), once it is on screen.
GtkFileChooser* find_save_dialog() {
  GList* windows = gtk_window_list_toplevels();
  GtkFileChooser* found = nullptr;
  for (GList* l = windows; l; l = l->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)) &&
        gtk_file_chooser_get_action(GTK_FILE_CHOOSER(l->data)) == GTK_FILE_CHOOSER_ACTION_SAVE) {
      found = GTK_FILE_CHOOSER(l->data);
    }
  }
  g_list_free(windows);
  return found;
}

// Answers the open save dialog as an author would: a folder, a name, then 保存. Answers the
// name the page proposed.
std::string save_in_dialog(const fs::path& folder, const std::string& name) {
  GtkFileChooser* chooser = nullptr;
  EXPECT_TRUE(testing_support::spin_until([&] { return (chooser = find_save_dialog()) != nullptr; }))
      << "the save dialog never opened";
  if (!chooser) return "";
  gchar* proposed = gtk_file_chooser_get_current_name(chooser);
  std::string out = proposed ? proposed : "";
  g_free(proposed);
  EXPECT_TRUE(gtk_file_chooser_set_current_folder(chooser, folder.c_str()));
  gtk_file_chooser_set_current_name(chooser, name.c_str());
  // The chooser checks a typed name asynchronously and may drop an answer given right after the
  // folder changed; answering again after a moment goes through, as a second click would.
  EXPECT_TRUE(testing_support::spin_until([&] {
    if (GtkFileChooser* open = find_save_dialog()) gtk_dialog_response(GTK_DIALOG(open), GTK_RESPONSE_ACCEPT);
    return testing_support::spin_until([] { return find_save_dialog() == nullptr; }, std::chrono::seconds(2));
  })) << "the save dialog did not take the answer";
  return out;
}

TEST_F(FrontEndTest, SafetyPanelChecksBacksUpAndRestoresAfterConfirming) {
  auto book = make_book("守夜");
  auto chapter = invoke("create_chapter", {{"chapter", {{"bookId", book["id"]}, {"title", "序章"}, {"content", "初稿。"}}}});
  open_book(book, "safety");
  ASSERT_TRUE(wait_for("document.querySelector('#backup-list').dataset.count === '0' && document.querySelector('#integrity-issues').dataset.count === '0'"))
      << text("#integrity-issues") << " / " << text("#error-text");
  EXPECT_EQ(text("#safety-status [data-status=latest-manual]"), "无");
  EXPECT_EQ(text("#safety-status [data-status=book-dir]"), book_dir(book).string());

  // A stray Markdown file is found when the check runs again, path and all. The folder watcher
  // is stopped first: it would adopt the file as a chapter.
  invoke("stop_watching_book", {{"bookId", book["id"]}});
  fs::path stray = book_dir(book) / "volumes" / "旧稿" / "遗落.md";
  testing_support::write_file(stray, "无人认领");
  click("#run-integrity-check");
  ASSERT_TRUE(wait_for("document.querySelector('#integrity-issues').dataset.count === '1'"))
      << text("#integrity-issues") << " / " << text("#error-text");
  EXPECT_EQ(text("#integrity-issues .issue-badge"), "错误");
  EXPECT_EQ(text("#integrity-issues .issue-message"), "文件系统中存在孤儿章节文件");
  EXPECT_EQ(text("#integrity-issues .issue-path"), stray.string());

  // A backup made here is listed and becomes the latest hand-made one.
  click("#create-backup");
  ASSERT_TRUE(wait_for("document.querySelector('#backup-list').dataset.count === '1'")) << text("#error-text");
  std::string note = text("#safety-note");
  ASSERT_TRUE(note.starts_with("完整创作空间备份已创建: workspace_backup_")) << note;
  std::string name = note.substr(note.find("workspace_backup_"));
  const std::string row = "#backup-list .backup[data-name='" + name + "'][data-kind=manual]";
  ASSERT_TRUE(wait_for("document.querySelector(\"" + row + "\")")) << text("#error-text");
  EXPECT_TRUE(text("#safety-status [data-status=latest-manual]").starts_with(name + "（"));

  // Later writing, then a restore: declining changes nothing, confirming brings the backup back.
  invoke("update_chapter", {{"id", chapter["id"]}, {"data", {{"content", "改稿。"}}}});
  make_book("后来的书");
  click(row + " [data-action=restore]");
  ASSERT_TRUE(wait_for("document.querySelector('.dialog')")) << text("#error-text");
  EXPECT_NE(text(".dialog .dialog-message").find(name), std::string::npos);
  click(".dialog-backdrop:last-child .dialog-actions button:not(.primary)");
  ASSERT_TRUE(wait_for("!document.querySelector('.dialog')")) << text("#error-text");
  EXPECT_EQ(invoke("get_books").size(), 2u);
  click(row + " [data-action=restore]");
  ASSERT_TRUE(wait_for("document.querySelector('.dialog')")) << text("#error-text");
  confirm_dialog();
  ASSERT_TRUE(wait_for("document.querySelector('#safety-note').textContent === " + core::quote("数据已从备份 " + name + " 恢复")))
      << text("#safety-note") << " / " << text("#error-text");
  auto books = invoke("get_books");
  ASSERT_EQ(books.size(), 1u);
  EXPECT_EQ(books[0]["title"], "守夜");
  EXPECT_EQ(invoke("get_chapters", {{"bookId", book["id"]}})["chapters"][0]["content"], "初稿。");
  // The copy taken just before the restore is listed beside the backup.
  ASSERT_TRUE(wait_for("document.querySelector('#backup-list').dataset.count === '2'")) << text("#error-text");
  EXPECT_TRUE(js("return document.querySelector('#backup-list .backup[data-name^=pre_restore_workspace_]') !== null;").get<bool>());

  // A backup removed outside the window since it was listed: the refusal says which, nothing changes.
  fs::remove_all(data_root() / "backups" / "manual" / name);
  click(row + " [data-action=restore]");
  ASSERT_TRUE(wait_for("document.querySelector('.dialog')")) << text("#error-text");
  confirm_dialog();
  ASSERT_TRUE(error_shown("恢复失败：备份不存在: manual/" + name)) << text("#error-text");
  ASSERT_TRUE(wait_for("document.querySelector('#backup-list').dataset.count === '1'")) << text("#error-text");
  EXPECT_EQ(invoke("get_chapters", {{"bookId", book["id"]}})["chapters"][0]["content"], "初稿。");
}

TEST_F(FrontEndTest, ExportPanelWritesAChapterToThePathPickedInTheSaveDialog) {
  auto book = make_book("远行");
  auto volume = make_volume(book, "第一卷");
  auto first = make_chapter(book, volume["id"], "第一章", "<p>清晨&amp;出发。</p>");
  auto second = make_chapter(book, volume["id"], "第二章", "傍晚。");
  open_book(book, "export");
  ASSERT_TRUE(wait_for("document.querySelector('#export-target').dataset.loaded")) << text("#error-text");
  fs::path out = home_.home() / "导出";
  fs::create_directories(out);

  // One chapter as text: the dialog proposes the chapter's title, the format's extension is added.
  fill("#export-mode", "chapter");
  fill("#export-target", first["id"]);
  fill("#export-format", "txt");
  click("#export-run");
  EXPECT_EQ(save_in_dialog(out, "第一章 定稿"), "第一章.txt");
  const fs::path written = out / "第一章 定稿.txt";
  ASSERT_TRUE(wait_for("document.querySelector('#export-result').dataset.path")) << text("#error-text") << " / " << text("#export-result");
  EXPECT_EQ(js("return document.querySelector('#export-result').dataset.path;"), written.string());
  EXPECT_EQ(text("#export-result"), "已导出到 " + written.string());
  EXPECT_EQ(testing_support::read_file(written), "清晨&出发。\n");

  // A chapter whose file went missing since the list was read: the refusal names the file and
  // nothing is written.
  invoke("stop_watching_book", {{"bookId", book["id"]}});
  fs::path lost = store::chapter_file_path(book["id"].get<std::string>(), volume["id"].get<std::string>(), second["id"].get<std::string>());
  fs::remove(lost);
  fill("#export-target", second["id"]);
  click("#export-run");
  EXPECT_EQ(save_in_dialog(out, "第二章.txt"), "第二章.txt");
  ASSERT_TRUE(error_shown("导出失败：章节文件不存在: " + lost.string())) << text("#error-text");
  EXPECT_EQ(text("#export-result"), "导出失败。");
  EXPECT_FALSE(fs::exists(out / "第二章.txt"));
}

// The writer terminal of the open book, with a stand-in bun and agent in the temporary home:
// keys typed into the widget reach the shell, its output (text and raw bytes) shows in the
// widget, the widget's size follows the panel, and the session stops, refuses a second start
// and starts again.
TEST_F(FrontEndTest, TerminalPanelRunsTheWriterShellInTheWidget) {
  // The stand-in bun is found through BUN_HOME whatever this machine has; put back afterwards.
  struct BunHome {
    std::optional<std::string> saved;
    BunHome() {
      if (const char* v = std::getenv("BUN_HOME")) saved = v;
    }
    ~BunHome() {
      if (saved) ::setenv("BUN_HOME", saved->c_str(), 1);
      else ::unsetenv("BUN_HOME");
    }
  } bun_home;
  ::setenv("BUN_HOME", (home_.home() / ".bun" / "bin").c_str(), 1);
  fs::path bun = home_.home() / ".bun" / "bin" / "bun";
  testing_support::write_file(bun, "#!/bin/sh\necho \"BUN-RAN $*\"\n");
  fs::permissions(bun, fs::perms::owner_all);
  testing_support::write_file(home_.home() / "Desktop" / "Kestrune" / "src" / "dev-entry.ts", "// stand-in\n");

  auto book = make_book("终端之书");
  open_book(book, "terminal");
  watch_terminal();
  ASSERT_TRUE(wait_for("window.__terminalPanel.term && !document.querySelector('#terminal-start').disabled"));
  auto screen_has = [&](const std::string& needle) {
    return wait_for("window.__screen().includes(" + core::quote(needle) + ")");
  };
  auto state_is = [&](const std::string& state) {
    return wait_for("document.querySelector('#terminal-screen').dataset.state === " + core::quote(state));
  };
  // Keys as the widget hands them on, through its own input path.
  auto type = [&](const std::string& keys) { js("window.__terminalPanel.term.input(" + core::quote(keys) + ", true);"); };

  click("#terminal-start");
  ASSERT_TRUE(state_is("running")) << text("#terminal-error");
  ASSERT_TRUE(screen_has("BUN-RAN run")) << js("return window.__screen();");
  EXPECT_TRUE(fs::is_directory(book_dir(book)));

  type("echo 你好$((6*7))\r");
  EXPECT_TRUE(screen_has("你好42")) << js("return window.__screen();");
  // A chunk that is not UTF-8 as a whole comes as bytes; the widget still decodes its characters.
  type("printf '\\377\\344\\270\\255\\346\\226\\207-bin\\n'\r");
  EXPECT_TRUE(screen_has("中文-bin")) << js("return window.__screen();");

  // A smaller panel gives the shell a smaller terminal.
  json before = js("const t = window.__terminalPanel.term; return [t.cols, t.rows];");
  js("const s = document.querySelector('#terminal-screen'); s.style.flex = 'none'; s.style.minHeight = '0';"
     "s.style.width = '420px'; s.style.height = '200px';");
  ASSERT_TRUE(wait_for("window.__terminalPanel.term.cols < " + before[0].dump() + " && window.__terminalPanel.term.rows < " +
                       before[1].dump()));
  json size = js("const t = window.__terminalPanel.term; return [t.cols, t.rows];");
  type("stty size\r");
  EXPECT_TRUE(screen_has(size[1].dump() + " " + size[0].dump())) << js("return window.__screen();");

  click("#terminal-stop");
  ASSERT_TRUE(state_is("idle"));
  EXPECT_TRUE(screen_has("[进程已退出]"));
  EXPECT_EQ(text("#terminal-status"), "终端已退出，可重新启动。");

  // Another starter's session holds the place: the refusal is shown, and stop ends that session.
  invoke("start_writer_terminal", {{"cols", 80}, {"rows", 24}, {"workDir", "~/elsewhere"}});
  click("#terminal-start");
  ASSERT_TRUE(wait_for("!document.querySelector('#terminal-error').hidden"));
  EXPECT_EQ(text("#terminal-error"), "已有终端会话在运行，请先停止它。");
  ASSERT_TRUE(wait_for("!document.querySelector('#terminal-stop').disabled"));
  click("#terminal-stop");
  ASSERT_TRUE(state_is("idle"));

  // Starting again after an exit gives a fresh working shell.
  click("#terminal-start");
  ASSERT_TRUE(state_is("running")) << text("#terminal-error");
  EXPECT_TRUE(wait_for("document.querySelector('#terminal-error').hidden"));
  type("echo again$((1+1))\r");
  EXPECT_TRUE(screen_has("again2")) << js("return window.__screen();");
  click("#terminal-stop");
  EXPECT_TRUE(state_is("idle"));
}

TEST_F(FrontEndTest, WorldSettingGeneratorSendsItsOptionsAndShowsTheAnswerAsText) {
  testing_support::FakeMessagesService fake;
  answer_world_setting(fake, "<b>九州</b>\n宗门林立");

  click("[data-view=worldgen]");
  ASSERT_TRUE(wait_for("document.querySelector('#worldgen-run')"));
  fill("#worldgen-prompt", "东方玄幻世界");
  fill("#worldgen-max-tokens", "1200");
  fill("#worldgen-provider", "deepseek");
  js("document.querySelector('#worldgen-thinking').checked = true;");
  fill("#worldgen-effort", "high");
  fill("#worldgen-api-style", "openai");
  fill("#worldgen-context-limit", "64000");
  fill("#worldgen-base-url", fake.base_url());
  fill("#worldgen-api-key", "tok-1");
  fill("#worldgen-model", "m-1");
  click("#worldgen-run");
  ASSERT_TRUE(wait_for("document.querySelector('#worldgen-answer').dataset.state === 'done'")) << text("#worldgen-error");

  // The model's text is shown as it is: markup stays text.
  EXPECT_EQ(text("#worldgen-answer"), "<b>九州</b>\n宗门林立");
  EXPECT_EQ(js("return document.querySelectorAll('#worldgen-answer *').length;"), 0);
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/chat/completions");
  EXPECT_EQ(requests[0].header("Authorization").value_or(""), "Bearer tok-1");
  auto body = requests[0].json();
  EXPECT_EQ(body["model"], "m-1");
  EXPECT_EQ(body["messages"].back()["content"], "东方玄幻世界");
  // The options reach the request: token limit, DeepSeek thinking with its effort.
  EXPECT_EQ(body.value("max_tokens", 0), 1200) << body;
  EXPECT_EQ(body["thinking"], json({{"type", "enabled"}})) << body;
  EXPECT_EQ(body.value("reasoning_effort", ""), "high") << body;
  // The service settings are kept for the next visit; a refusal is shown beside the form.
  EXPECT_EQ(js("return JSON.parse(localStorage.getItem('tandrel.worldgen.service')).model;"), "m-1");
  fill("#worldgen-base-url", testing_support::closed_port_url());
  click("#worldgen-run");
  ASSERT_TRUE(wait_for("document.querySelector('#worldgen-answer').dataset.state === 'failed'"));
  EXPECT_FALSE(text("#worldgen-error").empty());
}

}  // namespace
