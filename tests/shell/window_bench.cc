// Window benchmarks: figures of the shipped front end in the real window (Xvfb), run by hand
// (build/tests/shell/shell_window_bench), not part of the timed test suite. Each prints its
// figures as "[ bench ]" lines next to its target.
//   - the shelf of 200 books with covers (one of them a very large picture): covers painted
//     within 200 ms of the list's data;
//   - typing in a 2 MB chapter: under 16 ms per key;
//   - pictures of huge dimensions picked as covers and avatars: the page never stops answering
//     for over 100 ms while one is checked or scaled;
//   - a 3050×3050 noise PNG (28 MB) and a 6000×9000 JPEG picked in the file chooser as a cover
//     and as an avatar, until the new picture is shown: no gap over 100 ms; and the page's share
//     of handing a cover's 1.1 MB to the bridge;
//   - the assistant's answer as 20,000 tiny pieces sent without a gap, in four shapes (short
//     paragraphs, one paragraph, lines, one code block): no gap over 100 ms;
//   - the same stream 15 times, watched by a 16 ms ticker: every run under 100 ms;
//   - drafts of a 2 MB chapter on a busy machine (TANDREL_BENCH_HOGS=N adds N busy processes,
//     and the bench waits for the load average to show them): the draft holds the last key
//     within 500 ms in 10 of 10 runs;
//   - drafts during the start-up automatic backup of 20 books × 500 chapters: the draft holds
//     the last key within 500 ms in 10 of 10 runs.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "assistant/chat_state.h"
#include "core/files.h"
#include "core/utf8.h"
#include "library/book_commands.h"
#include "library/cover_thumbnail.h"
#include "store/paths.h"
#include "tests/shell/front_end_fixture.h"

namespace {

namespace fs = std::filesystem;
using core::json;

class WindowBench : public testing_support::FrontEndTest {
 protected:
  // A new book's chat panel set to `service`, a text answer ending the turn.
  void open_chat_on(const testing_support::FakeMessagesService& service) {
    auto state = shell_->states().state<assistant::ChatState>();
    assistant::TurnLimits limits;
    limits.nudge_rounds = 0;
    state->set_limits(limits);
    auto book = make_book("长流");
    open_book(book, "chat");
    ASSERT_TRUE(wait_for("document.querySelector('#chat-messages')?.dataset.count !== undefined"));
    fill("#chat-settings input[name=baseUrl]", service.base_url());
    for (const char* name : {"apiKey", "model", "userId", "module", "operationId"}) fill(std::string("#chat-settings input[name=") + name + "]", "x");
  }
};

// Starts a ticker in the page that notes the longest time between two of its turns (a turn
// every 4 ms while the page answers); `stop_ticker` answers that longest gap in ms.
const char* kStartTicker =
    "window.__gap = { max: 0, last: performance.now(), on: true };"
    "const tick = () => { const now = performance.now(); window.__gap.max = Math.max(window.__gap.max, now - window.__gap.last);"
    "  window.__gap.last = now; if (window.__gap.on) setTimeout(tick, 4); };"
    "setTimeout(tick, 4);";
const char* kStopTicker = "window.__gap.on = false; return window.__gap.max;";

// Whether the draft file came to hold `mark` within `limit`, and the modification time in ms
// of the last one read (the machine's clock, as the page's Date.now()). The file is read again
// only when a new one is in place, so that watching it costs the window's thread (which the
// caller runs on) next to nothing.
struct DraftWatch {
  bool held = false;
  double written_ms = 0;
};
DraftWatch draft_holding(const fs::path& draft, const std::string& mark, std::chrono::seconds limit) {
  DraftWatch watch;
  std::string seen;
  watch.held = testing_support::spin_until([&] {
    struct stat st{};
    if (::stat(draft.c_str(), &st) != 0) return false;
    std::string now = fmt::format("{}-{}-{}", st.st_ino, st.st_size, st.st_mtim.tv_nsec);
    if (now == seen) return false;
    seen = now;
    auto text = core::read_text_file(draft);
    watch.written_ms = static_cast<double>(st.st_mtim.tv_sec) * 1000.0 + static_cast<double>(st.st_mtim.tv_nsec) / 1e6;
    return text && text->find(mark) != std::string::npos;
  }, limit);
  return watch;
}

// Busy processes that keep the machine loaded while they live.
struct CpuHogs {
  explicit CpuHogs(int n) {
    for (int i = 0; i < n; ++i) {
      pid_t pid = ::fork();
      if (pid == 0) {
        volatile unsigned long x = 0;
        for (;;) x = x + 1;
      }
      if (pid > 0) pids.push_back(pid);
    }
  }
  ~CpuHogs() {
    for (pid_t pid : pids) ::kill(pid, SIGKILL);
    for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
  }
  std::vector<pid_t> pids;
};

std::string load_average() {
  auto text = core::read_text_file("/proc/loadavg");
  return text ? text->substr(0, text->find(' ')) : "?";
}

TEST_F(WindowBench, ShelfOfTwoHundredBooksWithCovers) {
  // Covers as pictures scaled at upload are, uploaded as the page does, and one huge one stored
  // before that, whose thumbnail the pass at start makes.
  const std::string cover = testing_support::test_jpeg(600, 900, 12, 85);
  const std::string huge = testing_support::test_jpeg(6000, 4000, 255, 100);
  std::vector<json> books;
  for (int i = 0; i < 200; ++i) {
    auto book = make_book("书" + std::to_string(i));
    if (i == 199) {
      testing_support::write_file(book_dir(book) / "covers" / "cover.png", huge);
    } else {
      ASSERT_TRUE(library::upload_cover(book["id"], std::vector<uint8_t>(cover.begin(), cover.end())));
    }
  }
  library::refresh_cover_thumbnails();
  std::cout << "[ bench ] covers: 199 of " << cover.size() / 1024 << " KiB, one of " << huge.size() / (1024 * 1024)
            << " MiB (shown first)\n";

  // The list's load, then the covers in sight painted, counted from the list's data arriving.
  const std::string measure =
      "const lib = (await import('/views/library.js')).default; const asked = performance.now();"
      "await lib.load(); const list = document.querySelector('#books'); const answered = Number(list.dataset.answeredAt);"
      "const inSight = () => [...list.querySelectorAll('.cover img')].filter((i) => { const r = i.getBoundingClientRect();"
      "  return r.bottom > 0 && r.top < innerHeight; });"
      "const limit = performance.now() + 20000;"
      "for (;;) { await new Promise((r) => requestAnimationFrame(r));"
      "  const imgs = inSight(); if (imgs.length && imgs.every((i) => i.complete && i.naturalWidth)) break;"
      "  if (performance.now() > limit) return { late: imgs.filter((i) => !(i.complete && i.naturalWidth)).map((i) => i.closest('article').querySelector('h3').textContent), shown: imgs.length }; }"
      "await Promise.all(inSight().map((i) => i.decode().catch(() => {})));"
      "await new Promise((r) => requestAnimationFrame(r));"
      "return { list: answered - asked, covers: performance.now() - answered, shown: inSight().length };";
  click("[data-view=library]");
  // What the same cards cost without any picture, painted twice: the floor under the figure above.
  const std::string bare =
      "const lib = (await import('/views/library.js')).default; await lib.load(); const saved = lib.books;"
      "lib.books = saved.map((b) => ({ ...b, coverFile: null, coverThumb: null }));"
      "const start = performance.now(); lib.render(''); lib.books = saved;"
      "await new Promise((r) => requestAnimationFrame(r)); await new Promise((r) => requestAnimationFrame(r));"
      "return performance.now() - start;";
  for (int round = 0; round < 2; ++round) {
    std::cout << "[ bench ] the same cards without covers painted " << js(bare).get<double>() << " ms after the data\n";
  }
  for (int round = 0; round < 4; ++round) {
    json f = js(measure);
    if (f.contains("late")) {
      ADD_FAILURE() << "covers not painted within 20 s: " << f;
      return;
    }
    std::cout << "[ bench ] shelf " << (round ? "again" : "first") << ": get_books " << f["list"].get<double>()
              << " ms; " << f["shown"] << " covers in sight painted " << f["covers"].get<double>()
              << " ms after the data (target 200 ms)\n";
  }
}

TEST_F(WindowBench, TypingInATwoMegabyteChapter) {
  auto book = make_book("长章");
  std::string content;
  while (content.size() < 2u * 1024 * 1024) content += "第" + std::to_string(content.size()) + "段：夜色沉沉，风过山岗，灯下的人还在写。\n";
  auto chapter = invoke("create_chapter", {{"chapter", {{"bookId", book["id"]}, {"title", "长章"}, {"content", content}}}});
  open_book(book);
  click(".chapter-row[data-chapter-id='" + chapter["id"].get<std::string>() + "']");
  ASSERT_TRUE(wait_for("document.querySelector('#chapter-content').value.length > 600000"));

  // What one recount of the text costs on the page's thread (what each key used to pay).
  json recount = js("const { countWords } = await import('/lib/word_count.js'); const t = document.querySelector('#chapter-content').value;"
                    "const a = performance.now(); countWords(t); return performance.now() - a;");
  std::cout << "[ bench ] one count of " << content.size() / 1024 << " KiB on the page's thread: " << recount.get<double>() << " ms\n";

  // The browser's own editing of so long a text, without the editor's handlers, for comparison.
  json bare = js(
      "const src = document.querySelector('#chapter-content'); const t = document.createElement('textarea');"
      "t.style.cssText = getComputedStyle(src).cssText; t.style.position = 'fixed'; t.style.inset = '0'; t.style.zIndex = '99';"
      "document.body.append(t); t.value = src.value; t.focus(); t.setSelectionRange(t.value.length, t.value.length); const times = [];"
      "for (const ch of '今夜无风月色如水他推开窗') { const a = performance.now(); document.execCommand('insertText', false, ch);"
      "  await new Promise((r) => requestAnimationFrame(r)); times.push(performance.now() - a); await new Promise((r) => setTimeout(r, 80)); }"
      "t.remove(); times.sort((x, y) => x - y); return { median: times[times.length >> 1], max: times[times.length - 1] };");
  std::cout << "[ bench ] the same keys in a bare textarea of that text: median " << bare["median"].get<double>() << " ms, max "
            << bare["max"].get<double>() << " ms\n";

  // Keys at a fast typist's pace: the page's own work for each key (the editor taking it in),
  // and the time from the key to the frame after it, which at 60 frames a second includes
  // waiting for that frame (up to 16.7 ms however little the key costs).
  json f = js(
      "const t = document.querySelector('#chapter-content'); t.editor.focus(); t.editor.select(t.editor.length);"
      "const work = []; const frames = []; const keys = '今夜无风月色如水他推开窗看见远处的灯火一盏接一盏亮起来像是谁在数着时辰等一个人回来';"
      "const drafted = () => Number(t.dataset.draftsWritten) || 0; const before = drafted();"
      "for (const ch of keys) { const a = performance.now(); document.execCommand('insertText', false, ch); work.push(performance.now() - a);"
      "  await new Promise((r) => requestAnimationFrame(r)); frames.push(performance.now() - a);"
      "  await new Promise((r) => setTimeout(r, 80)); }"
      "const drafts = drafted() - before; const typedAt = performance.now(); let countAfter; let draftAfter;"
      "const counted = Number(document.querySelector('#word-count').dataset.counted);"
      "while (countAfter === undefined || draftAfter === undefined) {"
      "  if (countAfter === undefined && Number(document.querySelector('#word-count').dataset.counted) !== counted) countAfter = performance.now() - typedAt;"
      "  if (draftAfter === undefined && drafted() !== before + drafts) draftAfter = performance.now() - typedAt;"
      "  await new Promise((r) => setTimeout(r, 5)); }"
      "const stats = (x) => { x.sort((p, q) => p - q); return { median: x[x.length >> 1], p95: x[Math.floor(x.length * 0.95)], max: x[x.length - 1] }; };"
      "return { keys: keys.length, work: stats(work), frames: stats(frames), countAfter, draftAfter, drafts };");
  auto figures = [](const json& s) {
    return fmt::format("median {:.1f} ms, p95 {:.1f} ms, max {:.1f} ms", s["median"].get<double>(), s["p95"].get<double>(),
                       s["max"].get<double>());
  };
  std::cout << "[ bench ] typing in a " << content.size() / 1024 << " KiB chapter, " << f["keys"] << " keys 80 ms apart:\n"
            << "[ bench ]   the page's work per key: " << figures(f["work"]) << " (target 16 ms)\n"
            << "[ bench ]   from the key to the next frame: " << figures(f["frames"]) << "\n"
            << "[ bench ]   " << f["drafts"] << " drafts written while typing; after the last key the count was shown in "
            << f["countAfter"].get<double>() << " ms and the draft stored in " << f["draftAfter"].get<double>() << " ms\n";
}

TEST_F(WindowBench, PicturesOfHugeDimensionsPickedAsCoversAndAvatars) {
  // A 12000×12000 PNG of one colour (small on disk, huge decoded), a print-size 6000×9000 JPEG.
  const fs::path dir = data_root() / "cache";
  fs::create_directories(dir);
  {
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 12000, 12000);
    gdk_pixbuf_fill(p, 0x336699ff);
    gdk_pixbuf_save(p, (dir / "huge.png").c_str(), "png", nullptr, nullptr);
    g_object_unref(p);
  }
  testing_support::write_file(dir / "print.jpg", testing_support::test_jpeg(6000, 9000, 12, 85));
  auto book = make_book("大图");
  invoke("create_character", {{"character", {{"bookId", book["id"]}, {"name", "林远"}}}});
  open_book(book, "characters");
  ASSERT_TRUE(wait_for("document.querySelector('#characters [data-character-id]')"));
  for (const auto& [file, size] : {std::pair{"huge.png", "12000×12000"}, std::pair{"print.jpg", "6000×9000"}}) {
    for (const char* kind : {"COVER", "AVATAR"}) {
      json f = js(std::string(kStartTicker) +
                  "const { localFileUrl } = await import('/lib/bridge.js'); const pic = await import('/lib/picture.js');"
                  "const response = await fetch(localFileUrl(" + core::quote((dir / file).string()) + "));"
                  "const picked = new File([await response.blob()], 'x'); window.__gap.max = 0;"
                  "const start = performance.now(); let outcome;"
                  "try { outcome = (await pic.pictureBytes(picked, pic." + kind + ")).length + ' bytes'; } catch (e) { outcome = e.message; }"
                  "const took = performance.now() - start; await new Promise((r) => setTimeout(r, 50));"
                  "return { took, gap: (() => { " + kStopTicker + " })(), outcome };");
      std::cout << "[ bench ] " << size << " " << file << " as " << (std::string(kind) == "COVER" ? "cover" : "avatar") << ": "
                << f["outcome"].get<std::string>() << " in " << f["took"].get<double>() << " ms; longest gap in the page "
                << f["gap"].get<double>() << " ms (target 100 ms)\n";
    }
  }
}

// A cover's 1.1 MB handed to the bridge: the page's share of the call (from `invoke` until the
// message is on its way), the first time and the best of seven, next to the text of numbers
// that the same bytes would make as a JSON array.
TEST_F(WindowBench, BytesAcrossTheBridge) {
  auto book = make_book("字节");
  json f = js("const bytes = new Uint8Array(1100 * 1024); for (let i = 0; i < bytes.length; i += 1) bytes[i] = (i * 7919) & 255;"
              "const send = () => { const a = performance.now();"
              "  window.__TANDREL__.invoke('upload_cover', { bookId: " + book["id"].dump() + ", bytes }); return performance.now() - a; };"
              "const first = send(); let best = 1e9;"
              "for (let i = 0; i < 7; i += 1) { await new Promise((r) => setTimeout(r, 100)); best = Math.min(best, send()); }"
              "const a = performance.now(); JSON.stringify({ bytes: Array.from(bytes) }); const numbers = performance.now() - a;"
              "return { first, best, numbers };");
  std::cout << "[ bench ] 1.1 MB of bytes handed to the bridge: the page's share " << f["first"].get<double>()
            << " ms the first time, best of 7 " << f["best"].get<double>() << " ms (as a JSON array of numbers the text alone took "
            << f["numbers"].get<double>() << " ms) at load " << load_average() << "\n";
}

TEST_F(WindowBench, PicturesPickedInTheChooserUntilTheNewOneIsShown) {
  // A 3050×3050 PNG of noise (as large as such a PNG gets) and a print-size 6000×9000 JPEG.
  const fs::path dir = data_root() / "cache";
  fs::create_directories(dir);
  {
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 3050, 3050);
    guchar* pixels = gdk_pixbuf_get_pixels(p);
    const size_t length = static_cast<size_t>(gdk_pixbuf_get_rowstride(p)) * 3050;
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < length; ++i) x ^= x << 13, x ^= x >> 17, x ^= x << 5, pixels[i] = static_cast<guchar>(x);
    gdk_pixbuf_save(p, (dir / "noise.png").c_str(), "png", nullptr, "compression", "1", nullptr);
    g_object_unref(p);
  }
  testing_support::write_file(dir / "print.jpg", testing_support::test_jpeg(6000, 9000, 12, 85));
  auto book = make_book("选图");
  std::vector<json> books, characters;
  for (int i = 0; i < 2; ++i) {
    books.push_back(make_book("选图" + std::to_string(i)));
    characters.push_back(invoke("create_character", {{"character", {{"bookId", book["id"]}, {"name", "角色" + std::to_string(i)}}}}));
  }
  const char* files[] = {"noise.png", "print.jpg"};
  for (int kind = 0; kind < 2; ++kind) {
    if (kind == 0) {
      click("[data-view=library]");
      ASSERT_TRUE(wait_for("document.querySelector('#books [data-action=cover]')"));
    } else {
      open_book(book, "characters");
      ASSERT_TRUE(wait_for("document.querySelectorAll('#characters [data-action=avatar]').length === 2"));
    }
    for (int i = 0; i < 2; ++i) {
      const std::string holder = kind == 0 ? "#books [data-book-id='" + books[i]["id"].get<std::string>() + "']"
                                           : "#characters [data-character-id='" + characters[i]["id"].get<std::string>() + "']";
      const std::string img = "document.querySelector(\"" + holder + " img\")";
      pick_in_next_chooser(dir / files[i]);
      // From the click that opens the chooser to the new picture drawn, all in the page, the
      // ticker running throughout.
      json f = js(std::string(kStartTicker) + "const start = performance.now(); const trace = [];"
                  "const note = (what) => trace.push([Math.round(performance.now() - start), what]);"
                  "const calls = (e) => note(e.type.slice(8) + ' ' + (/\"cmd\":\"([^\"]*)/.exec(e.detail.slice(0, 80)) || [])[1]);"
                  "document.addEventListener('tandrel:invoke', calls); document.addEventListener('tandrel:answer', calls);"
                  "let longest = 0; const gaps = setInterval(() => { if (window.__gap.max > longest + 1) { longest = window.__gap.max; note('gap ' + Math.round(longest)); } }, 1);"
                  "document.querySelector(\"" + holder + " [data-action=" + (kind == 0 ? "cover" : "avatar") + "]\").click();"
                  "while (!(" + img + "?.complete && " + img + ".naturalWidth > 0) && performance.now() - start < 60000)"
                  "  await new Promise((r) => setTimeout(r, 4));"
                  "const took = performance.now() - start; await new Promise((r) => setTimeout(r, 50)); clearInterval(gaps);"
                  "document.removeEventListener('tandrel:invoke', calls); document.removeEventListener('tandrel:answer', calls);"
                  "return { took, trace, gap: (() => { " + kStopTicker + " })(), error: document.querySelector('#error-text').textContent };");
      std::cout << "[ bench ] " << files[i] << " (" << fs::file_size(dir / files[i]) / 1024 << " KiB) picked as "
                << (kind == 0 ? "cover" : "avatar") << ": shown " << f["took"].get<double>()
                << " ms after the click; longest gap in the page " << f["gap"].get<double>() << " ms (target 100 ms)"
                << (f["error"].get<std::string>().empty() ? "" : " error: " + f["error"].get<std::string>()) << "\n"
                << "[ bench ]   (ms from the click, what): " << f["trace"].dump() << "\n";
    }
  }
}

TEST_F(WindowBench, AssistantAnswerOfTwentyThousandTinyPieces) {
  testing_support::FakeMessagesService service;
  ASSERT_NO_FATAL_FAILURE(open_chat_on(service));
  // Paragraphs of 50 pieces, one paragraph of all 20,000, lines of 50 without a blank line
  // between them, and one code block of all of it.
  const char* shapes[] = {"paragraphs", "one paragraph", "lines", "code block"};
  for (int round = 0; round < 4; ++round) {
    std::vector<std::string> deltas(20000, "字");
    if (round == 0) for (size_t i = 0; i < deltas.size(); i += 50) deltas[i] = "\n\n";
    if (round == 2) for (size_t i = 0; i < deltas.size(); i += 50) deltas[i] = "\n";
    if (round == 3) { for (size_t i = 0; i < deltas.size(); i += 50) deltas[i] = "\n"; deltas[0] = "```\n"; }
    std::cout << "[ bench ] " << shapes[round] << ":\n";
    service.push(testing_support::FakeMessagesService::text_answer(deltas));
    json f = js(std::string(kStartTicker) + "const start = performance.now();"
                "const box = document.querySelector('#chat-messages'); const draws = Number(box.dataset.draws) || 0;"
                "document.querySelector('#chat-input').value = '写一段长的'; document.querySelector('#chat-send').click();"
                "await new Promise((r) => setTimeout(r, 50));"
                "while (box.dataset.generating === '1') await new Promise((r) => setTimeout(r, 20));"
                "return { took: performance.now() - start, draws: (Number(box.dataset.draws) || 0) - draws, gap: (() => { " + std::string(kStopTicker) + " })() };");
    std::cout << "[ bench ] 20,000 pieces streamed in " << f["took"].get<double>() << " ms, drawn " << f["draws"]
              << " times; longest gap in the page " << f["gap"].get<double>() << " ms (target 100 ms)\n";
    json again = js(std::string(kStartTicker) + "const chat = (await import('/views/chat.js')).default; const start = performance.now();"
                    "await chat.loadHistory(); const box = document.querySelector('#chat-messages .chat-message.assistant .chat-text');"
                    "while (!box?.dataset.chars && performance.now() - start < 10000) await new Promise((r) => setTimeout(r, 10));"
                    "const took = performance.now() - start; return { took, gap: (() => { " + std::string(kStopTicker) + " })() };");
    std::cout << "[ bench ]   the conversation shown again in " << again["took"].get<double>() << " ms; longest gap in the page "
              << again["gap"].get<double>() << " ms\n";
    json render = js("const { renderMarkdown } = await import('/lib/markdown.js');"
                     "const t = document.querySelector('#chat-messages .chat-message.assistant .chat-text').textContent;"
                     "const a = performance.now(); renderMarkdown(t); return performance.now() - a;");
    std::cout << "[ bench ]   rendering the whole answer once takes " << render.get<double>() << " ms\n";
    invoke("chat_clear_history");
    js("await (await import('/views/chat.js')).default.loadHistory(); return true;");
  }
}

// The review's way of watching a stream: a ticker every 16 ms, fifteen runs of 20,000 tiny
// pieces in paragraphs; the longest gap of each run.
TEST_F(WindowBench, TheStreamsWorstGapOverFifteenRuns) {
  testing_support::FakeMessagesService service;
  ASSERT_NO_FATAL_FAILURE(open_chat_on(service));
  const int runs = std::getenv("TANDREL_BENCH_RUNS") ? std::atoi(std::getenv("TANDREL_BENCH_RUNS")) : 15;
  double worst = 0;
  int under = 0;
  for (int run = 0; run < runs; ++run) {
    std::vector<std::string> deltas(20000, "字");
    for (size_t i = 0; i < deltas.size(); i += 50) deltas[i] = "\n\n";
    service.push(testing_support::FakeMessagesService::text_answer(deltas));
    // Beside each gap over 60 ms: the page's own work inside it (event batches, draws, and each
    // frame's style, layout and paint over 4 ms, from a frame's start to the next task), so a
    // gap that the page did not fill shows as such.
    json f = js("const work = []; const chat = (await import('/views/chat.js')).default;"
                "const frames = new MessageChannel(); let frameAt = 0; let framing = true;"
                "frames.port1.onmessage = () => { const t = performance.now(); if (t - frameAt > 4) work.push(['frame', frameAt, t]); };"
                "const frame = () => { frameAt = performance.now(); frames.port2.postMessage(0); if (framing) requestAnimationFrame(frame); };"
                "requestAnimationFrame(frame);"
                "if (!chat.__timed) { chat.__timed = true; const drain = chat.drain;"
                "  chat.drain = function (...a) { const t = performance.now(); try { return drain.apply(this, a); } finally { window.__work?.push(['draw', t, performance.now()]); } }; }"
                "window.__work = work;"
                "const onEvent = (e) => { const t = performance.now(); queueMicrotask(() => work.push(['events ' + e.detail.length, t, performance.now()])); };"
                "document.addEventListener('tandrel:events', onEvent, true);"
                "const inside = (from, to) => work.filter(([, a, b]) => b > from && a < to).map(([w, a, b]) => w + ' ' + Math.round(b - a));"
                "const gaps = { max: 0, at: 0, last: performance.now(), on: true, long: [] };"
                "const tick = () => { const now = performance.now(); const gap = now - gaps.last;"
                "  if (gap > gaps.max) { gaps.max = gap; gaps.at = now - start; }"
                "  if (gap > 60) gaps.long.push([Math.round(now - start), Math.round(gap), inside(gaps.last, now)]);"
                "  gaps.last = now; if (gaps.on) setTimeout(tick, 16); };"
                "const start = performance.now(); setTimeout(tick, 16);"
                "const box = document.querySelector('#chat-messages');"
                "document.querySelector('#chat-input').value = '写一段长的'; document.querySelector('#chat-send').click();"
                "await new Promise((r) => setTimeout(r, 50));"
                "while (box.dataset.generating === '1') await new Promise((r) => setTimeout(r, 20));"
                "await new Promise((r) => setTimeout(r, 200)); gaps.on = false; framing = false;"
                "document.removeEventListener('tandrel:events', onEvent, true); window.__work = null;"
                "return { took: performance.now() - start, gap: gaps.max, at: gaps.at, long: gaps.long };");
    double gap = f["gap"].get<double>();
    worst = std::max(worst, gap);
    if (gap < 100) ++under;
    std::cout << "[ bench ]   run " << run + 1 << ": streamed in " << f["took"].get<double>() << " ms; longest gap "
              << gap << " ms at " << f["at"].get<double>() << " ms; gaps over 60 ms (at, ms, page work inside): " << f["long"].dump() << "\n";
    invoke("chat_clear_history");
    js("await (await import('/views/chat.js')).default.loadHistory(); return true;");
  }
  std::cout << "[ bench ] 20,000 pieces, " << runs << " runs at load " << load_average() << ": " << under
            << " with every gap under 100 ms, worst " << worst << " ms (target every run)\n";
}

TEST_F(WindowBench, DraftsOfATwoMegabyteChapterOnABusyMachine) {
  const char* hogs_env = std::getenv("TANDREL_BENCH_HOGS");
  CpuHogs hogs(hogs_env ? std::atoi(hogs_env) : 0);
  auto book = make_book("长章");
  std::string content;
  while (content.size() < 2u * 1024 * 1024) content += "第" + std::to_string(content.size()) + "段：夜色沉沉，风过山岗，灯下的人还在写。\n";
  auto chapter = invoke("create_chapter", {{"chapter", {{"bookId", book["id"]}, {"title", "长章"}, {"content", content}}}});
  const fs::path draft = book_dir(book) / "drafts" / (chapter["id"].get<std::string>() + ".md");
  open_book(book);
  click(".chapter-row[data-chapter-id='" + chapter["id"].get<std::string>() + "']");
  ASSERT_TRUE(wait_for("document.querySelector('#chapter-content').value.length > 600000"));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // The load average follows the busy processes over a minute or more: wait for it to show them.
  for (int waited = 0; waited < 240 && !hogs.pids.empty(); ++waited) {
    if (std::atof(load_average().c_str()) >= 0.9 * static_cast<double>(hogs.pids.size())) break;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  std::cout << "[ bench ] load average " << load_average() << " with " << hogs.pids.size() << " busy processes added\n";
  int within = 0;
  double worst = 0;
  const std::string keys = "今夜无风月色如水他推开窗";
  for (int run = 0; run < 10; ++run) {
    // A few keys at a typist's pace, the last one a mark of this run; then the time from that
    // key in the page to the writing of the first draft file that holds it (its modification
    // time: both are the machine's clock, so the figure does not depend on when this loop looks).
    const std::string mark = "【" + std::to_string(run) + "】";
    const double typed_ms = js(
        "const t = document.querySelector('#chapter-content'); t.editor.focus(); t.editor.select(t.editor.length);"
        "for (const ch of " + core::quote(keys.substr(0, 3 * (run % 4 + 1))) + ") { document.execCommand('insertText', false, ch);"
        "  await new Promise((r) => setTimeout(r, 80)); }"
        "document.execCommand('insertText', false, " + core::quote(mark) + "); return Date.now();").get<double>();
    const auto [held, written_ms] = draft_holding(draft, mark, std::chrono::seconds(20));
    double ms = written_ms - typed_ms;
    worst = std::max(worst, ms);
    if (held && ms <= 500) ++within;
    std::cout << "[ bench ]   run " << run + 1 << ": the draft held the last key after " << ms << " ms" << (held ? "" : " (never)") << "\n";
  }
  std::cout << "[ bench ] drafts of a " << content.size() / 1024 << " KiB chapter at load " << load_average() << ": " << within
            << " of 10 within 500 ms, worst " << worst << " ms (target 10 of 10)\n";
}

// The start-up automatic backup of 20 books × 500 chapters of 3,000 characters (about 90 MB)
// with a key typed just before it began: the time from the key to the draft file that holds it.
TEST_F(WindowBench, DraftsDuringTheStartUpBackupOfALargeLibrary) {
  const std::string text = [] {
    std::string t;
    for (int i = 0; i < 3000; ++i) core::append_utf8(t, i % 40 == 39 ? U'。' : 0x4E00 + (i * 7919) % 3500);
    return t;
  }();
  for (int b = 0; b < 20; ++b) {
    const std::string id = fmt::format("book-{:02}", b);
    const fs::path dir = data_root() / "books" / id;
    fs::create_directories(dir / "volumes" / "v1");
    testing_support::write_file(dir / "book.json", "{\"id\":\"" + id + "\",\"title\":\"书" + std::to_string(b) + "\"}");
    testing_support::write_file(dir / "catalog.json", "{\"bookId\":\"" + id + "\",\"volumes\":[]}");
    for (int c = 0; c < 500; ++c) testing_support::write_file(dir / "volumes" / "v1" / fmt::format("chapter-{}.md", c), text);
  }
  auto book = make_book("正在写的书");
  auto chapter = invoke("create_chapter", {{"chapter", {{"bookId", book["id"]}, {"title", "这一章"}, {"content", "开头。"}}}});
  const fs::path draft = book_dir(book) / "drafts" / (chapter["id"].get<std::string>() + ".md");
  open_book(book);
  ASSERT_NO_FATAL_FAILURE(open_chapter(chapter));
  int within = 0;
  double worst = 0;
  for (int run = 0; run < 10; ++run) {
    fs::remove_all(data_root() / "backups" / "auto");
    const std::string mark = "【" + std::to_string(run) + "】";
    // The key, then the start-up look, which finds no automatic backup and makes one.
    const double typed_ms = js(
        "const t = document.querySelector('#chapter-content'); t.editor.focus(); t.editor.select(t.editor.length);"
        "document.execCommand('insertText', false, " + core::quote(mark) + "); const at = Date.now();"
        "const { autoBackup } = await import('/lib/auto_backup.js'); window.__check = autoBackup.check(); return at;").get<double>();
    const auto [held, written_ms] = draft_holding(draft, mark, std::chrono::seconds(60));
    json backup = js("const { autoBackup } = await import('/lib/auto_backup.js'); const running = autoBackup.running !== null;"
                     "await window.__check; return { running, end: Date.now() };");
    double ms = written_ms - typed_ms;
    worst = std::max(worst, ms);
    if (held && ms <= 500) ++within;
    std::cout << "[ bench ]   run " << run + 1 << ": the draft held the last key after " << ms << " ms" << (held ? "" : " (never)")
              << (backup["running"].get<bool>() ? ", the backup still running then" : ", the backup over by then")
              << "; the backup ended " << backup["end"].get<double>() - typed_ms << " ms after the key\n";
  }
  EXPECT_EQ(backups("auto").size(), 1u);
  std::cout << "[ bench ] drafts during the start-up backup of 20 books × 500 chapters at load " << load_average() << ": "
            << within << " of 10 within 500 ms, worst " << worst << " ms (target 10 of 10)\n";
}

}  // namespace
