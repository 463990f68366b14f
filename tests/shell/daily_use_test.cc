// The front end in an author's daily use, in the real window against the real commands and a
// temporary data root: automatic backups, covers read from their files, long chapters, drafts
// kept within a moment of typing, panels read again after a restore, the messages, both
// terminals, the world setting taken into the assistant, and the small things of the look.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "assistant/chat_state.h"
#include "core/files.h"
#include "core/word_count.h"
#include "library/cover_thumbnail.h"
#include "store/paths.h"
#include "tests/library/opener_stub.h"
#include "tests/shell/front_end_fixture.h"
#include "tests/support/fake_messages_service.h"

namespace {

namespace fs = std::filesystem;
using core::json;

using DailyUseTest = testing_support::FrontEndTest;

// ---------- automatic backups ----------

TEST_F(DailyUseTest, AutomaticBackupsAtStartAndAfterADayTellTheirTimeAndAFailureOnce) {
  // A workspace without books has nothing to keep.
  check_auto_backup();
  EXPECT_TRUE(backups("auto").empty());

  // With a book, a window that starts makes one, the status line says so, and the safety panel
  // shows it as the latest automatic backup.
  auto book = make_book("自动备份之书");
  lose_window();
  automatic_backups_ = true;
  ASSERT_NO_FATAL_FAILURE(start_window());
  ASSERT_TRUE(wait_for("document.querySelector('#events').textContent.endsWith('自动备份完成')")) << status_line();
  auto made = backups("auto");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(made[0].starts_with("auto_workspace_backup_")) << made[0];
  EXPECT_TRUE(fs::exists(data_root() / "backups" / "auto" / made[0] / "books" / book["id"].get<std::string>() / "book.json"));
  open_book(book, "safety");
  ASSERT_TRUE(wait_for("document.querySelector('#safety-status [data-status=latest-auto]')?.textContent.startsWith(" +
                       core::quote(made[0] + "（") + ")"))
      << text("#safety-status");

  // Within a day of the newest one, a look makes none.
  check_auto_backup();
  EXPECT_EQ(backups("auto").size(), 1u);

  // A day later it makes another, and the open safety panel follows.
  fs::last_write_time(data_root() / "backups" / "auto" / made[0], fs::file_time_type::clock::now() - std::chrono::hours(25));
  js("await new Promise((r) => setTimeout(r, 1100)); return true;");  // a new stamp for its name
  check_auto_backup();
  auto after = backups("auto");
  ASSERT_EQ(after.size(), 2u);
  ASSERT_TRUE(wait_for("document.querySelector('#safety-status [data-status=latest-auto]').textContent.startsWith(" +
                       core::quote(after[1] + "（") + ")"))
      << text("#safety-status");

  // A failure is told once in the status line, never in the error bar or a dialog.
  fs::remove_all(data_root() / "backups" / "auto");
  testing_support::write_file(data_root() / "backups" / "auto", "不是文件夹");
  check_auto_backup();
  EXPECT_TRUE(status_line().find("自动备份失败：") != std::string::npos) << status_line();
  EXPECT_TRUE(js("return document.querySelector('#error-bar').hidden && !document.querySelector('.dialog');").get<bool>());
  js("document.querySelector('#events').textContent = '别的消息'; return true;");
  check_auto_backup();
  EXPECT_EQ(status_line(), "别的消息") << "the same failure is not told again";
}

// ---------- covers ----------

TEST_F(DailyUseTest, CoversAreReadFromTheirFilesAndPickedPicturesAreCheckedAndScaled) {
  auto book = make_book("封面之书");
  click("[data-view=library]");
  ASSERT_TRUE(wait_for("document.querySelector('#books').dataset.count === '1'"));
  const fs::path cover = book_dir(book) / "covers" / "cover.png";
  const std::string set_cover =
      "const lib = (await import('/views/library.js')).default; const book = lib.books[0];";

  // A large picture is scaled down in the page before it is uploaded.
  json ok = js(set_cover +
               "const c = document.createElement('canvas'); c.width = 3000; c.height = 2000;"
               "const g = c.getContext('2d'); g.fillStyle = '#c33'; g.fillRect(0, 0, 3000, 2000);"
               "const blob = await new Promise((r) => c.toBlob(r, 'image/png'));"
               "return await lib.setCover(book, new File([blob], '大图.png', { type: 'image/png' }));");
  ASSERT_EQ(ok, true) << text("#error-text");
  std::string stored = testing_support::read_file(cover);
  EXPECT_TRUE(stored.starts_with("\xFF\xD8\xFF")) << "scaled to JPEG";
  EXPECT_LT(stored.size(), 1024u * 1024u);

  int width = 0, height = 0;
  ASSERT_TRUE(gdk_pixbuf_get_file_info(cover.c_str(), &width, &height));
  EXPECT_EQ(width, 1200);
  EXPECT_EQ(height, 800);

  // The shelf names the file and its thumbnail; the page draws the thumbnail, read through the
  // local-file scheme.
  const fs::path thumb = book_dir(book) / "covers" / "cover.thumb.jpg";
  auto listed = invoke("get_books");
  EXPECT_EQ(listed[0]["coverData"], nullptr);
  EXPECT_EQ(listed[0]["coverFile"], cover.string());
  EXPECT_EQ(listed[0]["coverThumb"], thumb.string());
  const std::string img = "document.querySelector('#books .cover img')";
  ASSERT_TRUE(wait_for(img + "?.complete && " + img + ".naturalWidth === 288")) << js("return " + img + "?.src;");
  EXPECT_EQ(js("return " + img + ".naturalHeight;"), 192);
  const std::string thumb_url =
      js("return (await import('/lib/bridge.js')).localFileUrl(" + core::quote(thumb.string()) + ");");
  EXPECT_TRUE(thumb_url.starts_with("asset://localhost/")) << thumb_url;
  EXPECT_TRUE(js("return " + img + ".src;").get<std::string>().starts_with(thumb_url + "?v=")) << js("return " + img + ".src;");

  // What is no picture, and a picture too large, are refused with a message; the cover stays.
  json refused = js(set_cover + "return await lib.setCover(book, new File(['不是图片'], '笔记.png', { type: 'image/png' }));");
  EXPECT_EQ(refused, false);
  EXPECT_EQ(text("#error-text"), "“笔记.png”不是图片：封面只能是 PNG、JPEG、WebP 或 GIF 图片，封面未更改。");
  refused = js(set_cover +
               "const bytes = new Uint8Array(31 * 1024 * 1024); bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);"
               "return await lib.setCover(book, new File([bytes], '巨图.png', { type: 'image/png' }));");
  EXPECT_EQ(refused, false);
  EXPECT_TRUE(text("#error-text").starts_with("图片太大（31.0 MB）")) << text("#error-text");
  EXPECT_EQ(testing_support::read_file(cover), stored);

  // A huge cover stored before pictures were scaled is not drawn (decoding it would hold up the
  // shelf); shrinking it makes it a cover like any other.
  testing_support::write_file(cover, testing_support::test_jpeg(1600, 1600, 255, 100));
  ASSERT_GT(fs::file_size(cover), 4u * 1024 * 1024);
  js("await (await import('/views/library.js')).default.load(); return true;");
  ASSERT_TRUE(wait_for("document.querySelector('#books [data-action=shrink-cover]')"));
  EXPECT_TRUE(text("#books .cover-note").starts_with("封面图片过大（")) << text("#books .cover-note");
  EXPECT_EQ(js("return document.querySelector('#books .cover img');"), nullptr);
  click("#books [data-action=shrink-cover]");
  ASSERT_TRUE(wait_for(img + "?.complete && " + img + ".naturalWidth === 192")) << text("#error-text");
  EXPECT_LT(fs::file_size(cover), 1024u * 1024u);
  ASSERT_TRUE(gdk_pixbuf_get_file_info(cover.c_str(), &width, &height));
  EXPECT_EQ(width, 1200);
  EXPECT_EQ(height, 1200);
  stored = testing_support::read_file(cover);
  EXPECT_EQ(js("return document.querySelector('#books .cover-note');"), nullptr);

  // A huge cover that has its thumbnail is drawn from it; shrinking the file is still offered.
  testing_support::write_file(cover, testing_support::test_jpeg(1600, 1600, 255, 100));
  library::refresh_cover_thumbnails();
  js("await (await import('/views/library.js')).default.load(); return true;");
  ASSERT_TRUE(wait_for(img + "?.complete && " + img + ".naturalWidth === 192"));
  EXPECT_EQ(text("#books .cover-note"), "缩小封面");
  EXPECT_TRUE(js("return " + img + ".src;").get<std::string>().starts_with(thumb_url + "?v="));

  // A cover that is gone since the list was read shows the title's first letter instead, also
  // in a card whose picture was carried over from an earlier one.
  fs::remove(cover);
  fs::remove(thumb);
  js("document.querySelector('#books .cover img').src += '&gone'; return true;");
  ASSERT_TRUE(wait_for("!document.querySelector('#books .cover img') && document.querySelector('#books .cover').textContent === '封'"));
}

// ---------- long chapters and drafts ----------

TEST_F(DailyUseTest, ALongChapterIsCountedWhenTypingPausesAndDraftsFollowTypingClosely) {
  auto book = make_book("长章");
  std::string content;
  for (int i = 0; i < 3000; ++i) content += "第" + std::to_string(i) + "段，风吹过山岗。\n";
  auto chapter = invoke("create_chapter", {{"chapter", {{"bookId", book["id"]}, {"title", "长长的一章"}, {"content", content}}}});
  open_book(book);
  ASSERT_NO_FATAL_FAILURE(open_chapter(chapter));
  const std::string counted = "Number(document.querySelector('#word-count').dataset.counted)";

  // Keys do not recount the long text; the count follows once typing pauses, by the back end's rules.
  int before = js("return " + counted + ";").get<int>();
  type_keys("新");
  EXPECT_EQ(js("return " + counted + ";").get<int>(), before) << "counted at the key";
  ASSERT_TRUE(wait_for(counted + " > " + std::to_string(before)));
  EXPECT_EQ(js("return (await import('/lib/word_count_later.js')).countingIn();"), "worker");
  EXPECT_EQ(text("#word-count"), js("return (" + json(core::count_words(content + "新")).dump() +
                                     ").toLocaleString('zh-CN') + ' 字';").get<std::string>());

  // A draft follows the last key within a moment; one written while typing goes on, too.
  const std::string drafts = "(Number(document.querySelector('#chapter-content').dataset.draftsWritten) || 0)";
  int written = js("return " + drafts + ";").get<int>();
  auto typed_at = std::chrono::steady_clock::now();
  type_keys("雨");
  ASSERT_TRUE(wait_for(drafts + " > " + std::to_string(written)));
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - typed_at).count();
  std::cout << "[ timing ] draft stored " << took << " ms after the last key\n";
  EXPECT_LT(took, 1000) << "the draft waited as long as before";
  written = js("return " + drafts + ";").get<int>();
  js("const t = document.querySelector('#chapter-content');"
     "for (let i = 0; i < 12; i += 1) { document.execCommand('insertText', false, '字'); await new Promise((r) => setTimeout(r, 100)); }"
     "return true;");
  EXPECT_GE(js("return " + drafts + ";").get<int>() - written, 2) << "no draft while typing went on";

  // The window lost right after: the draft holds what was typed.
  ASSERT_TRUE(wait_for("(await window.__TANDREL__.invoke('get_chapter_draft', " +
                       json{{"bookId", book["id"]}, {"chapterId", chapter["id"]}}.dump() + "))?.content.endsWith('雨字字字字字字字字字字字字')"));
  lose_window();
  ASSERT_NO_FATAL_FAILURE(start_window());
  open_book(book);
  click(".chapter-row[data-chapter-id='" + chapter["id"].get<std::string>() + "']");
  ASSERT_TRUE(wait_for("document.querySelector('#restore-draft')"));
}

// Every Worker the page makes is kept in window.__workers, with whether it was ended.
const char* kRecordWorkers =
    "if (!window.__workers) { window.__workers = []; const Made = window.Worker;"
    "  window.Worker = class extends Made { constructor(...a) { super(...a); this.ended = false; window.__workers.push(this); }"
    "    terminate() { this.ended = true; super.terminate(); } }; }";

TEST_F(DailyUseTest, AFailedWorkerIsEndedAndTheNextJobsRunInANewOne) {
  // A worker that fails while it holds jobs: the innocent job is answered by the next worker,
  // the job that fails again is refused, and a later job runs in a third worker.
  json jobs = js(std::string(kRecordWorkers) +
                 "const { workerJobs } = await import('/lib/worker_jobs.js');"
                 "const script = `addEventListener('message', ({ data }) => {"
                 "  if (data.crash) setTimeout(() => { throw new Error('boom'); });"
                 "  else if (data.refuse) postMessage({ id: data.id, error: 'refused' });"
                 "  else postMessage({ id: data.id, doubled: data.n * 2 }); });`;"
                 "const url = URL.createObjectURL(new Blob([script], { type: 'text/javascript' }));"
                 "const jobs = workerJobs(url); const first = window.__workers.length;"
                 "const onPage = () => 'page';"
                 "const settled = (p) => p.then((v) => v, (e) => 'refused: ' + e.message);"
                 "const crash = settled(jobs.run({ crash: true }, () => 'answered', onPage));"
                 "const one = settled(jobs.run({ n: 1 }, (r) => r.doubled, onPage));"
                 "const out = [await one, (await crash).startsWith('refused: 后台计算失败'), jobs.failures()];"
                 "out.push(await settled(jobs.run({ refuse: true }, () => 'answered', onPage)));"
                 "out.push(await settled(jobs.run({ n: 2 }, (r) => r.doubled, onPage)), jobs.where(), jobs.failures());"
                 "const made = window.__workers.slice(first);"
                 "out.push(made.length, made.map((w) => w.ended));"
                 "return out;");
  EXPECT_EQ(jobs, json::parse(R"([2, true, 2, "refused: refused", 4, "worker", 2, 3, [true, true, false]])"));

  // The chapter's counting worker failing once: counts and fingerprints go on in a new worker.
  json counting = js(std::string(kRecordWorkers) +
                     "const later = await import('/lib/word_count_later.js');"
                     "const first = await later.countWordsLater('风吹过山岗');"
                     "const failed = window.__workers.filter((w) => !w.ended).at(-1);"
                     "failed.dispatchEvent(new ErrorEvent('error', { message: 'crashed' }));"
                     "const { textFingerprint } = await import('/lib/text_fingerprint.js');"
                     "const again = await later.countWordsLater('风吹过山岗，雨');"
                     "const print = (await later.fingerprintLater('风吹过山岗')) === textFingerprint('风吹过山岗');"
                     "const bad = await later.fingerprintLater(undefined).then(() => 'answered', () => 'refused');"
                     "return [first, failed.ended, again, print, bad, await later.countWordsLater('山'), later.countingIn(),"
                     "  window.__workers.filter((w) => !w.ended && w !== failed).length >= 1];");
  EXPECT_EQ(counting, json::parse(R"([5, true, 7, true, "refused", 1, "worker", true])"));
}

// A call of megabytes goes to the back end in pieces; the text arrives exactly as it was, with
// characters outside the basic plane wherever the pieces end.
TEST_F(DailyUseTest, ACallOfMegabytesArrivesWholeInPieces) {
  auto book = make_book("长文");
  std::string emoji;
  for (int i = 0; i < 150000; ++i) emoji += "😀";
  for (const std::string& content : {emoji, "a" + emoji, "ab" + emoji + "。"}) {
    json made = js("const content = " + core::quote(content) + ";"
                   "return await window.__TANDREL__.invoke('create_chapter', { chapter: { bookId: " + book["id"].dump() +
                   ", title: '表情', content } });");
    ASSERT_TRUE(made.is_object()) << made;
    std::string stored;
    for (const auto& e : fs::recursive_directory_iterator(book_dir(book) / "volumes"))
      if (e.path().filename() == made["id"].get<std::string>() + ".md") stored = testing_support::read_file(e.path());
    EXPECT_EQ(stored, content);
  }
}

// A draft is written beside an automatic backup, never after it: the backup may take long in
// a large library, the draft is the author's safety net.
TEST_F(DailyUseTest, DraftsAreWrittenWhileAnAutomaticBackupRuns) {
  auto book = make_book("备份中写作");
  auto chapter = invoke("create_chapter", {{"chapter", {{"bookId", book["id"]}, {"title", "雨夜"}, {"content", "开头。"}}}});
  open_book(book);
  ASSERT_NO_FATAL_FAILURE(open_chapter(chapter));
  // A real automatic backup under way, and one the page takes as never ending.
  js("const { autoBackup } = await import('/lib/auto_backup.js');"
     "window.__backup = window.__TANDREL__.invoke('auto_backup');"
     "autoBackup.running = new Promise((resolve) => { window.__endBackup = resolve; }); return true;");
  type_keys("雨落");
  const std::string draft = "(await window.__TANDREL__.invoke('get_chapter_draft', " +
                            json{{"bookId", book["id"]}, {"chapterId", chapter["id"]}}.dump() + "))?.content";
  auto typed_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_for(draft + " === '开头。雨落'")) << js("return " + draft + ";");
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - typed_at).count();
  EXPECT_LT(took, 2000) << "the draft waited for the backup";
  EXPECT_TRUE(js("return (await import('/lib/auto_backup.js')).autoBackup.running !== null;").get<bool>());
  js("const { autoBackup } = await import('/lib/auto_backup.js'); window.__endBackup(); autoBackup.running = null;"
     "await window.__backup; return true;");
  EXPECT_EQ(backups("auto").size(), 1u);
}

// The drafts of a very long chapter carry only what was typed, from the first key after it was
// opened or saved; when the saved chapter changed behind the page the draft is written whole.
TEST_F(DailyUseTest, DraftsOfAVeryLongChapterSendOnlyWhatWasTyped) {
  auto book = make_book("长章");
  std::string content;
  for (int i = 0; i < 16000; ++i) content += "第" + std::to_string(i) + "段，风吹😀过山岗。\n";
  auto chapter = invoke("create_chapter", {{"chapter", {{"bookId", book["id"]}, {"title", "很长的一章"}, {"content", content}}}});
  const fs::path draft = book_dir(book) / "drafts" / (chapter["id"].get<std::string>() + ".md");
  open_book(book);
  ASSERT_NO_FATAL_FAILURE(open_chapter(chapter));
  const std::string editor = "document.querySelector('#chapter-content')";
  const std::string whole = "(Number(" + editor + ".dataset.wholeDrafts) || 0)";
  const std::string holds = "(await window.__TANDREL__.invoke('get_chapter_draft', " +
                            json{{"bookId", book["id"]}, {"chapterId", chapter["id"]}}.dump() + "))?.content === " + editor + ".value";

  // Opened: the first keys' draft is the saved chapter with them.
  ASSERT_TRUE(wait_for(editor + ".dataset.chapterBase === '1'"));
  type_keys("雨");
  ASSERT_TRUE(wait_for(holds));
  type_keys("雪");
  ASSERT_TRUE(wait_for(holds));
  EXPECT_EQ(js("return " + whole + ";"), 0) << "the whole text was sent";
  EXPECT_EQ(core::read_text_file(draft).value_or("?"), content + "雨雪");

  // Keys typed at once after opening wait for the fingerprint rather than send the text whole.
  js("const t = " + editor + "; document.querySelector('#save-chapter').click();"
     "while (!document.querySelector('#save-state').textContent.startsWith('已保存')) await new Promise((r) => setTimeout(r, 0));"
     "t.editor.focus(); t.editor.select(t.editor.length); document.execCommand('insertText', false, '晴'); return true;");
  ASSERT_TRUE(wait_for(holds));
  EXPECT_EQ(js("return " + whole + ";"), 0);

  // Saved: the next draft builds on the saved text.
  click("#save-chapter");
  ASSERT_TRUE(wait_for("document.querySelector('#save-state').textContent.startsWith('已保存')")) << text("#save-state");
  ASSERT_TRUE(wait_for(editor + ".dataset.chapterBase === '1'"));
  type_keys("风");
  ASSERT_TRUE(wait_for(holds));
  EXPECT_EQ(js("return " + whole + ";"), 0);

  // The chapter file changed behind the page: the draft is not built on it, but written whole.
  js("document.querySelector('#save-chapter').click(); return true;");
  ASSERT_TRUE(wait_for(editor + ".dataset.chapterBase === '1' && document.querySelector('#save-state').textContent.startsWith('已保存')"));
  const fs::path file = book_dir(book) / "volumes" / "default" / (chapter["id"].get<std::string>() + ".md");
  ASSERT_TRUE(core::write_file_atomic(file, "别处改写的正文"));
  type_keys("霜");
  ASSERT_TRUE(wait_for(holds)) << core::read_text_file(draft).value_or("?").substr(0, 40);
  EXPECT_EQ(js("return " + whole + ";"), 1);

  // A replace-all of thousands of matches goes whole rather than as thousands of edits (which
  // the back end would take, slowly).
  ASSERT_TRUE(wait_for(holds));
  js("const view = " + editor + ".editor.view; const text = view.state.doc.toString(); const changes = [];"
     "for (let i = text.indexOf('风'); i >= 0 && changes.length < 5000; i = text.indexOf('风', i + 1)) changes.push({ from: i, to: i + 1, insert: '雷' });"
     "view.dispatch({ changes }); return changes.length;");
  ASSERT_TRUE(wait_for(holds));
  EXPECT_EQ(js("return " + whole + ";"), 2);
  EXPECT_EQ(js("return " + editor + ".value.indexOf('雷', 0) >= 0;"), true);
}

// Keys as the author presses them, to the editor's own key handling.
TEST_F(DailyUseTest, TheEditorBreaksLinesPlainlyAndUndoStaysWithinTheOpenChapter) {
  auto book = make_book("按键");
  auto first = invoke("create_chapter", {{"chapter", {{"bookId", book["id"]}, {"title", "一"}, {"content", "　　甲。"}}}});
  auto second = invoke("create_chapter", {{"chapter", {{"bookId", book["id"]}, {"title", "二"}, {"content", "　　乙。"}}}});
  open_book(book);
  ASSERT_NO_FATAL_FAILURE(open_chapter(first));
  const std::string press =
      "const press = (key, mods = {}) => document.querySelector('#chapter-content .cm-content')"
      ".dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...mods }));";

  // Enter breaks the line and carries no indentation over; the count and the state follow.
  type_keys("丙");
  js(press + "press('Enter'); return true;");
  type_keys("丁");
  EXPECT_EQ(js("return document.querySelector('#chapter-content').value;"), "　　甲。丙\n丁");
  EXPECT_EQ(text("#save-state"), "未保存");
  ASSERT_TRUE(wait_for("document.querySelector('#word-count').textContent === '4 字'")) << text("#word-count");

  // Undo takes back typing, never past the text the chapter opened with.
  js(press + "for (let i = 0; i < 10; i += 1) press('z', { ctrlKey: true }); return true;");
  EXPECT_EQ(js("return document.querySelector('#chapter-content').value;"), "　　甲。");
  js(press + "press('y', { ctrlKey: true }); return true;");
  EXPECT_NE(js("return document.querySelector('#chapter-content').value;"), "　　甲。") << "redo did nothing";

  // Saved, then another chapter opened: undo there cannot bring the first chapter's text in.
  click("#save-chapter");
  ASSERT_TRUE(wait_for("document.querySelector('#save-state').textContent.startsWith('已保存')")) << text("#save-state");
  const std::string saved = js("return document.querySelector('#chapter-content').value;").get<std::string>();
  EXPECT_EQ(invoke("get_chapters", {{"bookId", book["id"]}})["chapters"][0]["content"], saved);
  ASSERT_NO_FATAL_FAILURE(open_chapter(second));
  js(press + "document.querySelector('#chapter-content').editor.focus(); press('z', { ctrlKey: true }); return true;");
  EXPECT_EQ(js("return document.querySelector('#chapter-content').value;"), "　　乙。");
  EXPECT_EQ(text("#save-state"), "");
}

// ---------- restore ----------

TEST_F(DailyUseTest, ARestoreReadsEveryOpenPanelAgain) {
  auto book = make_book("复原");
  auto chapter = invoke("create_chapter", {{"chapter", {{"bookId", book["id"]}, {"title", "序"}, {"content", "初稿。"}}}});
  auto hero = invoke("create_character", {{"character", {{"bookId", book["id"]}, {"name", "甲"}}}});
  invoke("create_outline_node", {{"node", {{"book_id", book["id"]}, {"title", "第一幕"}, {"sort_order", 0}}}});
  open_book(book, "workshop");
  ASSERT_TRUE(wait_for("document.querySelector('#workshop').dataset.loaded"));
  fill("#ws-basic input[data-field=type]", "仙侠");
  click("#save-workshop");
  ASSERT_TRUE(wait_for("document.querySelector('#workshop-state').textContent.startsWith('已保存')"));
  std::string backup = invoke("create_backup").get<std::string>();
  backup = backup.substr(backup.find("workspace_backup_"));

  // Everything changes after the backup, and every panel shows the change.
  fill("#ws-basic input[data-field=type]", "都市");
  click("#save-workshop");
  ASSERT_TRUE(wait_for("document.querySelector('#workshop-state').textContent.startsWith('已保存')"));
  invoke("update_chapter", {{"id", chapter["id"]}, {"bookId", book["id"]}, {"data", {{"content", "改稿。"}}}});
  invoke("update_character", {{"id", hero["id"]}, {"data", {{"name", "乙"}}}});
  invoke("create_outline_node", {{"node", {{"book_id", book["id"]}, {"title", "第二幕"}, {"sort_order", 1}}}});
  open_book(book);
  ASSERT_NO_FATAL_FAILURE(open_chapter(json{{"id", chapter["id"]}, {"content", "改稿。"}}));
  click("[data-panel=workshop]");
  ASSERT_TRUE(wait_for("document.querySelector('#ws-basic input[data-field=type]')?.value === '都市'"));
  click("[data-panel=characters]");
  ASSERT_TRUE(wait_for("document.querySelector('#characters h3')?.textContent === '乙'"));
  click("[data-panel=outline-tree]");
  ASSERT_TRUE(wait_for("document.querySelector('#outline-tree').dataset.count === '2'"));

  click("[data-panel=safety]");
  const std::string row = "#backup-list .backup[data-name='" + backup + "'] [data-action=restore]";
  ASSERT_TRUE(wait_for("document.querySelector(\"" + row + "\")")) << text("#error-text");
  click(row);
  ASSERT_TRUE(wait_for("document.querySelector('.dialog')"));
  confirm_dialog();
  ASSERT_TRUE(wait_for("document.querySelector('#safety-note').textContent === " + core::quote("数据已从备份 " + backup + " 恢复")))
      << text("#safety-note") << " / " << text("#error-text");

  // Nothing stale is shown anywhere.
  click("[data-panel=chapters]");
  ASSERT_TRUE(wait_for("document.querySelector('#chapter-content').value === '初稿。'"));
  click("[data-panel=characters]");
  ASSERT_TRUE(wait_for("document.querySelector('#characters h3')?.textContent === '甲'")) << text("#characters");
  click("[data-panel=outline-tree]");
  ASSERT_TRUE(wait_for("document.querySelector('#outline-tree').dataset.count === '1'")) << text("#outline-tree");
  click("[data-panel=workshop]");
  ASSERT_TRUE(wait_for("document.querySelector('#ws-basic input[data-field=type]')?.value === '仙侠'"));
}

// ---------- messages ----------

TEST_F(DailyUseTest, ErrorsGoWithTheNextViewOrSuccessAndEnglishTextsAreExplained) {
  auto book = make_book("消息");
  click("[data-view=library]");
  ASSERT_TRUE(wait_for("document.querySelector('#books').dataset.count === '1'"));
  // An opener that cannot start: opening the book's folder fails, the book stays.
  struct NoOpener {
    explicit NoOpener(const fs::path& home) { ::setenv("TANDREL_OPENER", (home / "no-such-opener").c_str(), 1); }
    ~NoOpener() { ::unsetenv("TANDREL_OPENER"); }
  } no_opener(home_.home());
  auto fail_folder = [&] {
    click("#books [data-action=folder]");
    ASSERT_TRUE(error_shown("无法打开文件夹: "));
  };

  // Another view takes the error away.
  ASSERT_NO_FATAL_FAILURE(fail_folder());
  click("[data-view=stats]");
  EXPECT_TRUE(wait_for("document.querySelector('#error-bar').hidden"));

  // So does the next action that succeeds, but not the one that failed nor what it set off.
  click("[data-view=library]");
  ASSERT_TRUE(wait_for("document.querySelector('#books').dataset.count === '1'"));
  ASSERT_NO_FATAL_FAILURE(fail_folder());
  js("await (await import('/lib/bridge.js')).call('get_books'); return true;");
  EXPECT_FALSE(js("return document.querySelector('#error-bar').hidden;").get<bool>());
  click("#new-book");
  ASSERT_TRUE(wait_for("document.querySelector('.dialog input[name=title]')"));
  fill(".dialog input[name=title]", "下一本");
  confirm_dialog();
  ASSERT_TRUE(wait_for("document.querySelector('#error-bar').hidden"));

  // An English text of the back end keeps its words and gets a Chinese explanation beside it.
  js("const { call } = await import('/lib/bridge.js');"
     "await call('update_chapter', { id: 'gone', bookId: " + core::quote(book["id"].get<std::string>()) + ", data: { content: 'x' } }).catch(() => {}); return true;");
  ASSERT_TRUE(wait_for("!document.querySelector('#error-bar').hidden"));
  EXPECT_TRUE(text("#error-text").find("not found") != std::string::npos) << text("#error-text");
  EXPECT_FALSE(js("return document.querySelector('#error-hint').hidden;").get<bool>());
  EXPECT_TRUE(js("return /\\p{Script=Han}/u.test(document.querySelector('#error-hint').textContent);").get<bool>());
  json hints = js("const { explain } = await import('/lib/explain.js');"
                  "return ['bun not found', 'dev-entry.ts not found', 'Chapter not found: c1', '章节不存在: c1'].map(explain);");
  EXPECT_TRUE(hints[0].get<std::string>().starts_with("未找到 bun")) << hints;
  EXPECT_TRUE(hints[1].get<std::string>().starts_with("未找到 AI 编程助手")) << hints;
  EXPECT_TRUE(hints[2].get<std::string>().starts_with("找不到这个章节")) << hints;
  EXPECT_TRUE(hints[3].is_null()) << "a Chinese text needs none";
}

TEST_F(DailyUseTest, AWorkshopNameTooLongForItsFileIsRefusedBesideItAndNoToolbarGrows) {
  auto book = make_book("长名");
  open_book(book, "workshop");
  ASSERT_TRUE(wait_for("document.querySelector('#workshop').dataset.loaded"));
  click("[data-add=characters]");
  std::string name;
  for (int i = 0; i < 90; ++i) name += "名";  // 270 bytes
  fill("#ws-characters .item input[data-field=name]", name);
  const std::string slot = "#ws-characters .item .item-error";
  ASSERT_TRUE(wait_for("!document.querySelector('" + slot + "').hidden")) << "told as it is typed";
  EXPECT_TRUE(text(slot).starts_with("角色名称太长")) << text(slot);
  click("#save-workshop");
  ASSERT_TRUE(wait_for("document.querySelector('#workshop-state').textContent.startsWith('有 1 处需要修改')"));
  EXPECT_FALSE(fs::exists(book_dir(book) / "outline"));
  fill("#ws-characters .item input[data-field=name]", name.substr(0, 80 * 3));
  EXPECT_TRUE(js("return document.querySelector('" + slot + "').hidden;").get<bool>());

  // A status naming a long path stays on one line of the toolbar, which keeps its width.
  json width = js("const bar = document.querySelector('#panel-workshop .toolbar'); const w = bar.getBoundingClientRect().width;"
                  "const h = bar.getBoundingClientRect().height;"
                  "document.querySelector('#workshop-state').textContent = '保存失败：' + '/很长的路径'.repeat(80) + '/第一卷.md';"
                  "await new Promise((r) => requestAnimationFrame(r));"
                  "const r = bar.getBoundingClientRect(); return [w, r.width, h, r.height, bar.scrollWidth <= bar.clientWidth + 1,"
                  " document.querySelector('#workshop-state').title.endsWith('第一卷.md')];");
  EXPECT_EQ(width[0], width[1]) << width;
  EXPECT_EQ(width[2], width[3]) << width;
  EXPECT_EQ(width[4], true) << width;
  EXPECT_EQ(width[5], true) << "the whole text is in its tooltip";
}

// ---------- reach ----------

// Both terminals, in the folder the author picks; an English refusal with its explanation.
TEST_F(DailyUseTest, TheTerminalPanelStartsEitherTerminalInThePickedFolder) {
  struct Env {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    void set(const char* name, const std::string& value) {
      const char* v = std::getenv(name);
      saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      ::setenv(name, value.c_str(), 1);
    }
    ~Env() {
      for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
        if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else ::unsetenv(it->first.c_str());
      }
    }
  } env;
  env.set("BUN_HOME", (home_.home() / ".bun" / "bin").string());
  env.set("PATH", "/usr/bin:/bin");
  auto book = make_book("两种终端");
  open_book(book, "terminal");
  ASSERT_TRUE(wait_for("document.querySelector('#terminal-dir').value === " + core::quote(book_dir(book).string())));
  watch_terminal();
  ASSERT_TRUE(wait_for("window.__terminalPanel.term && !document.querySelector('#terminal-start').disabled"));
  auto state_is = [&](const std::string& state) {
    return wait_for("document.querySelector('#terminal-screen').dataset.state === " + core::quote(state));
  };

  // Without bun the coding-agent terminal is refused in English, explained in Chinese.
  fill("#terminal-kind", "agent");
  click("#terminal-start");
  ASSERT_TRUE(wait_for("!document.querySelector('#terminal-error').hidden"));
  EXPECT_TRUE(text("#terminal-error").starts_with("无法启动终端：bun not found（未找到 bun 运行时")) << text("#terminal-error");

  // With bun and the agent in place it runs in the folder picked instead of the book's.
  fs::path bun = home_.home() / ".bun" / "bin" / "bun";
  testing_support::write_file(bun, "#!/bin/sh\necho \"BUN-RAN $*\"\n");
  fs::permissions(bun, fs::perms::owner_all);
  testing_support::write_file(home_.home() / "Desktop" / "Kestrune" / "src" / "dev-entry.ts", "// stand-in\n");
  fs::path elsewhere = home_.home() / "别处";
  fs::create_directories(elsewhere);
  fill("#terminal-dir", elsewhere.string());
  click("#terminal-start");
  ASSERT_TRUE(state_is("running")) << text("#terminal-error");
  EXPECT_TRUE(wait_for("window.__screen().includes('BUN-RAN')")) << js("return window.__screen();");
  EXPECT_TRUE(fs::exists(elsewhere / ".kestrune-sandbox.sh"));
  EXPECT_NE(text("#terminal-status").find("AI 编程终端运行中"), std::string::npos) << text("#terminal-status");
  EXPECT_TRUE(js("return document.querySelector('#terminal-kind').disabled;").get<bool>());
  click("#terminal-stop");
  ASSERT_TRUE(state_is("idle"));

  // The writer terminal, back in the book's folder.
  click("#terminal-book-dir");
  ASSERT_TRUE(wait_for("document.querySelector('#terminal-dir').value === " + core::quote(book_dir(book).string())));
  fill("#terminal-kind", "writer");
  click("#terminal-start");
  ASSERT_TRUE(state_is("running")) << text("#terminal-error");
  EXPECT_NE(text("#terminal-status").find("写作终端运行中"), std::string::npos) << text("#terminal-status");
  js("window.__terminalPanel.term.input('pwd\\r', true); return true;");
  EXPECT_TRUE(wait_for("window.__screen().includes(" + core::quote(book_dir(book).string()) + ")")) << js("return window.__screen();");
  click("#terminal-stop");
  EXPECT_TRUE(state_is("idle"));
}

TEST_F(DailyUseTest, TheGeneratedWorldSettingBecomesTheAssistantsAndTheShelfRevealsAFolder) {
  testing_support::FakeMessagesService fake;
  answer_world_setting(fake, "九州大陆，宗门林立。");

  // No book opened yet: nothing to set it for.
  click("[data-view=worldgen]");
  ASSERT_TRUE(wait_for("document.querySelector('#worldgen-use')"));
  EXPECT_TRUE(js("return document.querySelector('#worldgen-use').disabled;").get<bool>());

  auto book = make_book("九州");
  open_book(book);
  click("[data-view=worldgen]");
  fill("#worldgen-prompt", "东方玄幻");
  fill("#worldgen-base-url", fake.base_url());
  fill("#worldgen-api-key", "tok");
  fill("#worldgen-model", "m");
  click("#worldgen-run");
  ASSERT_TRUE(wait_for("document.querySelector('#worldgen-answer').dataset.state === 'done'")) << text("#worldgen-error");
  EXPECT_EQ(text("#worldgen-use"), "设为《九州》的世界观");
  click("#worldgen-use");
  ASSERT_TRUE(wait_for("document.querySelector('#worldgen-answer').dataset.used")) << text("#worldgen-error");
  auto chat = shell_->states().try_state<assistant::ChatState>();
  ASSERT_NE(chat, nullptr);
  EXPECT_EQ(chat->worldview(), "九州大陆，宗门林立。");
  // Set for this book and this run only, and the page says so.
  EXPECT_EQ(chat->worldview_for(book["id"].get<std::string>()), "九州大陆，宗门林立。");
  EXPECT_EQ(chat->worldview_for("another-book"), "");
  EXPECT_TRUE(text("#worldgen-use-note").starts_with("已设为《九州》的 AI 助手世界观")) << text("#worldgen-use-note");
  EXPECT_NE(text("#worldgen-use-note").find("重启应用后需要重新设置"), std::string::npos) << text("#worldgen-use-note");

  // The shelf shows the book's folder in the file manager (here: no session bus, so its parent opens).
  testing_support::OpenerStub opener(home_.home());
  click("[data-view=library]");
  ASSERT_TRUE(wait_for("document.querySelector('#books [data-action=reveal]')"));
  click("#books [data-action=reveal]");
  // The commands run on this thread's main loop, which waiting for the opener must keep turning.
  EXPECT_TRUE(testing_support::spin_until([&] { return !opener.lines(0).empty(); })) << text("#error-text");
  EXPECT_EQ(opener.lines(1), std::vector<std::string>{(data_root() / "books").string()});
  EXPECT_TRUE(js("return document.querySelector('#error-bar').hidden;").get<bool>()) << text("#error-text");
}

// ---------- small things ----------

TEST_F(DailyUseTest, IconsDifferencesLabelsAndChartsReadWell) {
  // The delete icon is drawn, not a character of an emoji font.
  auto book = make_book("细节");
  make_volume(book, "第一卷");
  open_book(book);
  ASSERT_TRUE(wait_for("document.querySelector('#catalog .volume-row [data-action=delete] svg')"));
  EXPECT_EQ(text("#catalog .volume-row [data-action=delete]"), "");

  // An unchanged last line without a final line feed is shown as unchanged.
  json parts = js("const { differences } = await import('/views/versions.js');"
                  "const node = await differences('第一行\\n最后一行', '第一行\\n最后一行\\n新加一行');"
                  "return [...node.children].map((n) => [n.className, n.textContent]);");
  // A changed last line is still shown as changed.
  json changed = js("const { differences } = await import('/views/versions.js');"
                    "const node = await differences('第一行\\n旧的结尾', '第一行\\n新的结尾');"
                    "return [...node.children].map((n) => [n.className, n.textContent]);");
  EXPECT_EQ(changed, json::parse(R"([["diff-same","第一行\n"],["diff-removed","旧的结尾"],["diff-added","新的结尾"]])")) << changed;
  ASSERT_EQ(parts.size(), 2u) << parts;
  EXPECT_EQ(parts[0], json({"diff-same", "第一行\n最后一行\n"})) << parts;
  EXPECT_EQ(parts[1], json({"diff-added", "新加一行"})) << parts;

  // Every setting of the assistant has its label above its input, "模型" too.
  click("[data-panel=chat]");
  ASSERT_TRUE(wait_for("document.querySelector('#chat-settings label')"));
  json above = js("document.querySelector('#chat-settings').open = true;"
                  "return [...document.querySelectorAll('#chat-settings label')].map((l) => {"
                  "  const input = l.querySelector('input').getBoundingClientRect(); const label = l.getBoundingClientRect();"
                  "  return [l.firstChild.textContent, input.top - label.top >= 12, Math.abs(input.left - label.left) < 2]; });");
  ASSERT_EQ(above.size(), 6u);
  for (const auto& label : above) EXPECT_TRUE(label[1].get<bool>() && label[2].get<bool>()) << label;

  // At 1024 px wide the month's chart labels stay at least 10 px high.
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(shell_->web_view()));
  gtk_window_resize(GTK_WINDOW(window), 1024, 700);
  ASSERT_TRUE(wait_for("window.innerWidth === 1024"));
  click("[data-view=stats]");
  ASSERT_TRUE(wait_for("document.querySelector('#stat-cards').dataset.state === 'loaded'"));
  json sizes = js("return [...document.querySelectorAll('.chart')].map((c) => c.getScreenCTM().a * 10);");
  ASSERT_EQ(sizes.size(), 2u);
  for (const auto& px : sizes) EXPECT_GE(px.get<double>(), 10.0) << sizes;
}

}  // namespace
