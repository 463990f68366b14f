// The small things of an author's day in the real window: a new volume outline takes what is
// typed at once, figures read one way everywhere and never break from their units, statuses
// fade, leaving unsaved text offers to save it, a draft is offered by what it changed, and
// automatic backups follow the first book and keep a failure in sight until one succeeds.
#include <gtest/gtest.h>

#include <string>

#include "core/files.h"
#include "core/word_count.h"
#include "tests/shell/front_end_fixture.h"

namespace {

namespace fs = std::filesystem;
using core::json;
using EverydayDetailsTest = testing_support::FrontEndTest;

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST_F(EverydayDetailsTest, FiguresReadOneWayAndANewVolumeOutlineTakesWhatIsTypedAtOnce) {
  auto book = make_book("细节");
  const std::string content = repeat("风吹过山岗", 400);
  invoke("create_chapter", {{"chapter", {{"bookId", book["id"]}, {"title", "第一章"}, {"content", content}}}});
  const std::string figure = js("return (" + json(core::count_words(content)).dump() + ").toLocaleString('zh-CN');");
  ASSERT_EQ(figure, "2,000");

  // The chapter list writes its figures as the header does.
  open_book(book);
  ASSERT_TRUE(wait_for("document.querySelector('.chapter-row .meta')"));
  EXPECT_EQ(text(".chapter-row .meta"), figure);

  // A narrow shelf card breaks its line between parts, never inside a figure and its unit.
  click("[data-view=library]");
  ASSERT_TRUE(wait_for("document.querySelector('#books').dataset.count === '1'"));
  json parts = js("const info = document.querySelector('#books .book-info'); info.style.width = '40px';"
                  "await new Promise((r) => requestAnimationFrame(r));"
                  "return [...info.querySelector('.meta').querySelectorAll('.nowrap')].map((n) => [n.textContent, n.getClientRects().length]);");
  EXPECT_EQ(parts, json::parse(R"([["2,000 字", 1], ["1 章", 1], ["草稿", 1]])"));

  // The new volume outline's title is focused with its proposed name chosen: typing replaces it.
  open_book(book, "workshop");
  ASSERT_TRUE(wait_for("document.querySelector('#workshop').dataset.loaded"));
  click("[data-add=volume]");
  json focus = js("const a = document.activeElement;"
                  "return [a.dataset.field, a.closest('[data-kind]')?.dataset.kind, a.value, a.selectionStart, a.selectionEnd];");
  EXPECT_EQ(focus, json::parse(R"(["title", "volume", "第1卷", 0, 3])"));
  js("document.execCommand('insertText', false, '风起'); return true;");
  EXPECT_EQ(js("return document.querySelector('#ws-volumes .item input[data-field=title]').value;"), "风起");
}

TEST_F(EverydayDetailsTest, LeavingUnsavedTextOffersSavingFirstDraftsShowWhatChangedAndStatusesFade) {
  auto book = make_book("离开");
  std::string saved;
  for (int i = 1; i <= 60; ++i) saved += "第" + std::to_string(i) + "段，平静的一天。\n";
  auto first = invoke("create_chapter", {{"chapter", {{"bookId", book["id"]}, {"title", "第一章"}, {"content", saved}}}});
  auto second = invoke("create_chapter", {{"chapter", {{"bookId", book["id"]}, {"title", "第二章"}, {"content", "次日。"}}}});
  open_book(book);
  ASSERT_NO_FATAL_FAILURE(open_chapter(first));

  // Leaving unsaved text: saving is the first choice, and it saves before going on.
  type_keys("夜里下了雨。");
  click(".chapter-row[data-chapter-id='" + second["id"].get<std::string>() + "']");
  ASSERT_TRUE(wait_for("document.querySelector('#leave-save')"));
  EXPECT_EQ(js("return [...document.querySelectorAll('.dialog-actions button')].map((b) => b.textContent);"),
            json::parse(R"(["继续编辑", "放弃修改", "保存并离开"])"));
  EXPECT_EQ(js("return document.activeElement.id;"), "leave-save");
  click("#leave-save");
  ASSERT_TRUE(wait_for("document.querySelector('#chapter-content').value === '次日。'"));
  auto chapters = invoke("get_chapters", {{"bookId", book["id"]}})["chapters"];
  EXPECT_EQ(chapters[0]["content"], saved + "夜里下了雨。");

  // A draft is offered by where it differs from the saved text, not by its beginning.
  std::string draft = saved + "夜里下了雨。";
  const std::string calm = "第40段，平静的一天。";
  draft.replace(draft.find(calm), calm.size(), "第40段，忽然起了大风。");
  invoke("save_chapter_draft", {{"bookId", book["id"]}, {"chapterId", first["id"]}, {"content", draft}});
  click(".chapter-row[data-chapter-id='" + first["id"].get<std::string>() + "']");
  ASSERT_TRUE(wait_for("document.querySelector('#restore-draft')"));
  EXPECT_EQ(text(".draft-preview mark"), "忽然起了大风");
  EXPECT_TRUE(text(".draft-preview").starts_with("……")) << text(".draft-preview");
  EXPECT_NE(text(".dialog-body").find("从第 "), std::string::npos) << text(".dialog-body");
  click("#discard-draft");
  ASSERT_TRUE(wait_for("!document.querySelector('.dialog')"));

  // A status goes with the view it concerned, and on its own after a few seconds.
  js("(await import('/lib/notice.js')).setStatus('封面已更新'); return true;");
  click("[data-panel=characters]");
  EXPECT_EQ(status_line(), "");
  js("(await import('/lib/notice.js')).setStatus('已导出'); return true;");
  click("[data-view=library]");
  EXPECT_EQ(status_line(), "");
  js("(await import('/lib/notice.js')).setStatus('已导出到 /tmp/x.txt'); return true;");
  EXPECT_EQ(status_line(), "已导出到 /tmp/x.txt");
  ASSERT_TRUE(wait_for("document.querySelector('#events').textContent === ''"));
}

TEST_F(EverydayDetailsTest, AutomaticBackupsFollowTheFirstBookAndKeepAFailureInSightUntilOneSucceeds) {
  // A first-time author: the empty shelf at start has nothing to keep, the first book soon does.
  lose_window();
  automatic_backups_ = true;
  ASSERT_NO_FATAL_FAILURE(start_window());
  const std::string auto_backup = "(await import('/lib/auto_backup.js')).autoBackup";
  ASSERT_TRUE(wait_for(auto_backup + ".waitingForBooks"));
  EXPECT_TRUE(backups("auto").empty());
  js(auto_backup + ".soonMs = 300;"
     "await (await import('/lib/bridge.js')).call('create_book', { book: { title: '第一本' } }); return true;");
  ASSERT_TRUE(testing_support::spin_until([&] { return backups("auto").size() == 1; })) << status_line();
  ASSERT_TRUE(wait_for("document.querySelector('#events').textContent.endsWith('自动备份完成')")) << status_line();
  auto book = invoke("get_books")[0];

  // A failure is told in Chinese, tried again within the hour, and kept in the data-safety
  // panel after the status line has moved on, until a backup succeeds.
  const fs::path folder = data_root() / "backups" / "auto";
  fs::remove_all(folder);
  testing_support::write_file(folder, "不是文件夹");
  fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::hours(25));
  check_auto_backup();
  EXPECT_TRUE(status_line().find("自动备份失败：") != std::string::npos) << status_line();
  json explained = js("const { explain } = await import('/lib/explain.js'); const a = " + auto_backup + ";"
                      "return [a.lastFailure.text, (a.nextAt - Date.now()) / 60000];");
  EXPECT_TRUE(explained[0].get<std::string>().find("系统信息：") != std::string::npos) << explained;
  EXPECT_LE(explained[1].get<double>(), 60) << "tried again within the hour";
  open_book(book, "safety");
  const std::string failure_row = "document.querySelector('#auto-backup-failure:not([hidden])')";
  ASSERT_TRUE(wait_for(failure_row)) << text("#panel-safety");
  EXPECT_NE(text("#auto-backup-failure").find(explained[0].get<std::string>()), std::string::npos);
  EXPECT_TRUE(explained[0].get<std::string>().starts_with("路径中应为文件夹的地方是一个文件。")) << explained;
  js("(await import('/lib/notice.js')).setStatus('别的消息'); return true;");
  EXPECT_TRUE(js("return !!" + failure_row + ";").get<bool>());

  fs::remove(folder);
  fs::create_directories(folder);
  check_auto_backup();
  ASSERT_TRUE(wait_for("!" + failure_row)) << text("#auto-backup-failure");
  EXPECT_EQ(backups("auto").size(), 1u);
}

}  // namespace
