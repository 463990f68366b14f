// The real window under a private Xvfb: pages load over app://, calls go through the bridge to
// the real dispatcher and the built-in commands, events reach the page from a worker thread.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <chrono>
#include <set>
#include <thread>

#include "app/setup_app.h"
#include "config/app_config.h"
#include "core/ids.h"
#include "core/task_pool.h"
#include "ipc/command_table.h"
#include "ipc/dispatcher.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/page_guard.h"
#include "tests/shell/window_fixtures.h"
#include "tests/support/temp_home.h"

namespace config {
// Declared here so the tests can build an app context from the fixture pages instead of the
// shipped front end (which TheShippedFrontEndStartsAndAsksForTheBooks loads through
// config::embedded_assets).
const AssetTable& window_fixture_assets();  // generated from tests/shell/window_fixture
}

namespace {

namespace fs = std::filesystem;
using shell::gtk::GtkShell;

// Every test starts from these options with ephemeral set; ProcessExitGoesThroughTheGateOnly
// copies them and adds its own exit_process hook before building the shell.
shell::gtk::ShellOptions test_options() {
  shell::gtk::ShellOptions options;
  options.ephemeral = true;
  return options;
}

class GtkWindowTest : public testing_support::XvfbGtkTest {
 protected:
  // Runs the main loop until done() holds; the limit only guards against a hang.
  static bool spin_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    // The deadline is computed once, so a done() that never holds returns false after the limit
    // and the caller's ASSERT turns that into a failure instead of a hung test run.
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      // A non-blocking iteration returns whether anything was dispatched; only when the loop was
      // idle does the comma expression sleep 2 ms, which keeps the wait from burning a core while
      // still reacting quickly to pending events.
      g_main_context_iteration(nullptr, FALSE) || (std::this_thread::sleep_for(std::chrono::milliseconds(2)), true);
    }
    return true;
  }

  // WebKit returns null until a page has set a title, so this maps it to an empty string and
  // comparisons against expected titles stay well-defined.
  static std::string title_of(GtkShell& shell) {
    const char* t = webkit_web_view_get_title(shell.web_view());
    return t ? t : "";
  }

};

TEST_F(GtkWindowTest, MainWindowIsConfiguredAndSizedFromTheDisplay) {
  // Each test builds its own context and shell, so no window or page state carries over between
  // tests.
  auto context = config::build_app_context(config::window_fixture_assets());
  GtkShell shell(context, test_options());
  ASSERT_TRUE(shell.create_main_window().has_value());
  EXPECT_STREQ(gtk_window_get_title(shell.window()), "砚舟");
  int w = 0, h = 0;
  gtk_window_get_default_size(shell.window(), &w, &h);
  EXPECT_EQ(w, 1200);
  EXPECT_EQ(h, 800);
  auto display = shell.primary_display();
  ASSERT_TRUE(display.has_value());
  EXPECT_EQ(display->width, 1600u);
  EXPECT_EQ(display->height, 1000u);
  EXPECT_DOUBLE_EQ(display->scale_factor, 1.0);

  testing::internal::CaptureStderr();
  ASSERT_TRUE(app::setup_app(shell).has_value());
  std::string err = testing::internal::GetCapturedStderr();
  // The target size follows from the logged ratios, e.g. 1600 x 0.90 = 1440 and 1000 x 0.85 = 850,
  // which is exactly what the resize wait below expects.
  EXPECT_NE(err.find("[Window] monitor: 1600x1000, sf: 1.00, target: 1440x850 (90%x85%)\n"), std::string::npos) << err;
  // The resize reaches the window asynchronously through the window system, so the size is polled
  // rather than read once right after setup_app.
  ASSERT_TRUE(spin_until([&] {
    int cw = 0, ch = 0;
    gtk_window_get_size(shell.window(), &cw, &ch);
    return cw == 1440 && ch == 850;
  }));
}

TEST_F(GtkWindowTest, BridgeCallsCommandsBuiltinsAndDeliversEvents) {
  auto context = config::build_app_context(config::window_fixture_assets());
  auto local_file = fs::temp_directory_path() / ("tandrel-window-" + core::new_uuid_v4() + ".txt");
  testing_support::write_file(local_file, "0123456789");

  auto started = std::chrono::steady_clock::now();
  GtkShell shell(context, test_options());
  core::TaskPool tasks(2);
  ipc::Dispatcher dispatcher({shell, tasks}, ipc::command_table());
  core::json results;
  bool reported = false;
  std::thread worker;
  // The handler intercepts three test-only command names and forwards every other call unchanged
  // to the real dispatcher, so the page exercises both the test hooks and the production command
  // path.
  shell.set_invoke_handler([&](std::string name, core::json payload, std::vector<std::string> too_deep,
                               shell::gtk::Respond respond) {
    if (name == "test_emit_from_worker") {
      respond(std::string("null"));
      // The call is answered before the thread starts, so the page's promise settles first and the
      // event then arrives from a thread other than the main loop; the thread captures the shell
      // by reference and is joined before the shell goes out of scope.
      worker = std::thread([&shell] { shell.emit("test-event", R"({"from":"worker"})"); });
      return true;
    }
    if (name == "test_local_file") {
      // The path is quoted as a JSON string so the page can parse the answer like any other
      // command result.
      respond(core::quote(local_file.string()));
      return true;
    }
    if (name == "test_report") {
      results = payload["results"];
      reported = true;
      respond(std::string("null"));
      return true;
    }
    // Everything not handled above is wrapped in an Invoke, and the dispatcher's return value
    // tells the shell whether the call was taken.
    ipc::Invoke call{name, std::move(payload), std::move(respond), std::move(too_deep)};
    return dispatcher.handle_invoke(std::move(call));
  });
  ASSERT_TRUE(shell.create_main_window().has_value());
  testing::internal::CaptureStderr();
  ASSERT_TRUE(app::setup_app(shell).has_value());
  // The setup log is captured only to keep it out of the test output; its content is checked in
  // the first test.
  testing::internal::GetCapturedStderr();
  // The fixture's start page is treated as loaded once its title reads "start:".
  ASSERT_TRUE(spin_until([&] { return title_of(shell) == "start:"; }));
  auto shown = std::chrono::steady_clock::now() - started;
  std::cout << "[ timing ] window shown with its page after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(shown).count() << " ms\n";

  shell.load_app_page("/bridge.html");
  // The bridge page collects all of its outcomes into one object and sends it through test_report,
  // so a single flag marks the end of the run.
  ASSERT_TRUE(spin_until([&] { return reported; })) << "the page never reported";
  // Join only after the report, so the worker's emit has already been delivered; the joinable
  // check covers a page that never asked for the worker.
  if (worker.joinable()) worker.join();
  fs::remove(local_file);
  // The whole result object is attached to any failure below, so a mismatch shows every outcome at
  // once.
  SCOPED_TRACE(results.dump(2));

  // Application commands through the real dispatcher.
  EXPECT_EQ(results["create"]["ok"]["title"], "测试之书");
  ASSERT_EQ(results["books"]["ok"].size(), 1u);
  EXPECT_EQ(results["books"]["ok"][0]["id"], results["create"]["ok"]["id"]);
  // The recursion-limit case reaches the dispatcher through the too_deep list that the shell
  // passes in alongside the payload.
  EXPECT_EQ(results["badArgs"]["err"],
            "invalid args `book` for command `create_book`: command create_book missing required key book");
  EXPECT_EQ(results["unknown"]["err"], "Command no_such_command_here not found");
  EXPECT_EQ(results["tooDeep"]["err"], "invalid args `book` for command `create_book`: recursion limit exceeded");

  // Built-in commands: granted, refused by the grant, refused by their own checks.
  EXPECT_EQ(results["version"]["ok"], "1.0.4");
  EXPECT_EQ(results["identifier"]["ok"], "com.plotwick.dev");
  EXPECT_EQ(results["refused"]["err"], "Command plugin:window|set_size not allowed by ACL");
  EXPECT_EQ(results["writeRefused"]["err"], "Command plugin:fs|write_text_file not allowed by ACL");
  EXPECT_EQ(results["title"]["ok"], "砚舟");
  EXPECT_GT(results["innerSize"]["ok"]["width"].get<int>(), 0);
  EXPECT_EQ(results["forbidden"]["err"], "forbidden path: /etc/hostname");
  EXPECT_EQ(results["scopeName"]["err"], "Command plugin:fs|scope-app-index not found");
  EXPECT_EQ(results["menu"]["err"], "Command plugin:menu|new is not available on Linux");
  EXPECT_EQ(results["join"]["ok"], "/a/c");

  // Events: from a worker thread of the back end, and from the page itself.
  EXPECT_EQ(results["workerEvent"]["event"], "test-event");
  EXPECT_EQ(results["workerEvent"]["payload"], core::json({{"from", "worker"}}));
  EXPECT_EQ(results["pageEvent"], core::json({{"n", 1}, {"text", "你好"}}));

  // The local-file scheme answers a byte range of a file in the temporary folder.
  EXPECT_EQ(results["localRange"]["status"], 206);
  // A request for bytes 2 through 5 of "0123456789" yields the four characters "2345" with a
  // partial-content status.
  EXPECT_EQ(results["localRange"]["text"], "2345");
}

TEST_F(GtkWindowTest, TheShippedFrontEndStartsAndAsksForTheBooks) {
  auto started = std::chrono::steady_clock::now();
  auto context = config::build_app_context(config::embedded_assets());
  GtkShell shell(context, test_options());
  std::set<std::string> calls;
  // There is no dispatcher here: get_books is answered with an empty list and every other call
  // with null, which is enough for the shipped front end to get through its startup.
  shell.set_invoke_handler([&](std::string name, core::json, std::vector<std::string>, shell::gtk::Respond respond) {
    calls.insert(name);
    respond(name == "get_books" ? std::string("[]") : std::string("null"));
    return true;
  });
  ASSERT_TRUE(shell.create_main_window().has_value());
  ASSERT_TRUE(spin_until([&] { return calls.contains("get_books"); }));
  auto shown = std::chrono::steady_clock::now() - started;
  std::cout << "[ timing ] shipped front end running its script after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(shown).count() << " ms\n";
  // Its listeners were accepted by the event group, so back-end events reach it.
  ASSERT_TRUE(spin_until([&] {
    return webkit_web_view_get_title(shell.web_view()) && std::string_view(webkit_web_view_get_title(shell.web_view())) == "砚舟";
  }));
  // The page registers its listeners one by one after loading; the event is sent until it shows.
  bool delivered = false;
  // The return value is not used; the result is checked through delivered just below.
  spin_until([&] {
    shell.emit("book-dir-changed", "\"b1\"");
    // The evaluation is asynchronous; the callback writes into delivered through the data pointer,
    // which stays valid because the variable lives for the rest of the test.
    webkit_web_view_evaluate_javascript(
        shell.web_view(), "document.getElementById('events').textContent", -1, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
          if (!value) return;
          char* text = jsc_value_to_string(value);
          if (std::string_view(text).find("书籍目录已更新") != std::string_view::npos) *static_cast<bool*>(data) = true;
          g_free(text);
          g_object_unref(value);
        },
        &delivered);
    // A burst of iterations gives the script result a chance to arrive before the condition is
    // read again; otherwise the next round would emit another event.
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    return delivered;
  });
  EXPECT_TRUE(delivered) << "the status line never told of the event";
  // The status line speaks to the author: no event names or ids.
  int leaked = -1;  // not answered yet
  webkit_web_view_evaluate_javascript(
      shell.web_view(), "document.getElementById('events').textContent", -1, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        if (!value) return;
        char* text = jsc_value_to_string(value);
        std::string_view shown(text);
        *static_cast<int*>(data) =
            shown.find("book-dir-changed") != std::string_view::npos || shown.find("b1") != std::string_view::npos;
        g_free(text);
        g_object_unref(value);
      },
      &leaked);
  ASSERT_TRUE(spin_until([&] { return leaked != -1; }));
  EXPECT_EQ(leaked, 0);
}

// handle_call is driven directly, without creating a window, and exit_process is replaced so a
// granted exit records its code instead of ending the test binary.
TEST_F(GtkWindowTest, ProcessExitGoesThroughTheGateOnly) {
  auto context = config::build_app_context(config::window_fixture_assets());
  auto options = test_options();
  std::vector<int> exits;
  options.exit_process = [&](int code) { exits.push_back(code); };
  GtkShell shell(context, options);
  std::vector<core::Result<std::string>> answers;
  auto keep = [&](core::Result<std::string> a) { answers.push_back(std::move(a)); };
  // The same exit request is sent first as a non-local page, which is refused, and then as a local
  // page, which goes through.
  shell.handle_call("plugin:process|exit", {{"code", 3}}, /*local_page=*/false, keep);
  shell.handle_call("plugin:process|exit", {{"code", 3}}, /*local_page=*/true, keep);
  shell.handle_call("plugin:process|restart", core::json::object(), true, keep);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].error(), "Command plugin:process|exit not allowed by ACL");
  EXPECT_EQ(*answers[1], "null");
  EXPECT_EQ(*answers[2], "null");
  // The granted exit records its code 3, and restart goes through the same hook with -1, giving
  // {3, -1}; the refused call adds nothing.
  EXPECT_EQ(exits, (std::vector<int>{3, -1}));
}

TEST_F(GtkWindowTest, PagesOfAnotherOriginAreRefused) {
  auto context = config::build_app_context(config::window_fixture_assets());
  GtkShell shell(context, test_options());
  bool dispatched = false;
  shell.set_invoke_handler([&](std::string, core::json, std::vector<std::string>, shell::gtk::Respond respond) {
    dispatched = true;
    respond(std::string("null"));
    return true;
  });
  ASSERT_TRUE(shell.create_main_window().has_value());
  ASSERT_TRUE(spin_until([&] { return title_of(shell) == "start:"; }));
  const char* page = R"(<html><body><script>
    window.__TANDREL__.invoke('get_books').then(
      () => { document.title = 'answered'; },
      (err) => { document.title = 'refused: ' + err; });
  </script></body></html>)";
  // The base URI gives the page another origin, so its invoke must be rejected by the shell before
  // the handler ever runs.
  webkit_web_view_load_html(shell.web_view(), page, "http://other.invalid/");
  ASSERT_TRUE(spin_until([&] { return title_of(shell).starts_with("refused") || title_of(shell) == "answered"; }));
  EXPECT_EQ(title_of(shell), "refused: Command get_books not allowed by ACL");
  EXPECT_FALSE(dispatched);
}

std::string local_file_url(const fs::path& path) {
  // With no reserved characters allowed, g_uri_escape_string escapes the slashes too, so the whole
  // path becomes one escaped segment after the host, e.g. /tmp/a.txt becomes %2Ftmp%2Fa.txt.
  return "asset://localhost/" + std::string(g_uri_escape_string(path.c_str(), nullptr, FALSE));
}

TEST_F(GtkWindowTest, LocalFilesNeverStallTheWindowAndAreServedAsInertData) {
  // home_ comes from the fixture, so these files live in the test's own temporary home rather than
  // the real one.
  auto docs = home_.home() / "Documents";
  fs::create_directories(docs);
  // A FIFO with no writer would block any reader, so the fetch of it checks that the file scheme
  // refuses instead of stalling the main loop.
  ASSERT_EQ(::mkfifo((docs / "pipe.txt").c_str(), 0600), 0);
  testing_support::write_file(docs / "note.html", "<script>document.title='ran'</script>");
  testing_support::write_file(docs / "Tandrel" / ".server-token", "secret-token");
  auto context = config::build_app_context(config::window_fixture_assets());
  GtkShell shell(context, test_options());
  ASSERT_TRUE(shell.create_main_window().has_value());
  ASSERT_TRUE(spin_until([&] { return title_of(shell) == "start:"; }));
  // Braces are doubled because fmt::format treats single braces as placeholders; the three urls
  // fill the {} slots in order.
  std::string page = fmt::format(R"(<html><body><script>
    (async () => {{
      const r = {{}};
      try {{ await fetch('{}'); r.pipe = 'served'; }} catch (e) {{ r.pipe = 'refused'; }}
      try {{ await fetch('{}'); r.token = 'served'; }} catch (e) {{ r.token = 'refused'; }}
      const res = await fetch('{}');
      r.csp = res.headers.get('content-security-policy');
      r.nosniff = res.headers.get('x-content-type-options');
      r.text = await res.text();
      document.title = 'done:' + JSON.stringify(r);
    }})();
  </script></body></html>)",
                                 local_file_url(docs / "pipe.txt"), local_file_url(docs / "Tandrel" / ".server-token"),
                                 local_file_url(docs / "note.html"));
  webkit_web_view_load_html(shell.web_view(), page.c_str(), "app://localhost/local-files.html");
  ASSERT_TRUE(spin_until([&] { return title_of(shell).starts_with("done:"); })) << title_of(shell);
  auto r = core::json::parse(title_of(shell).substr(5));
  EXPECT_EQ(r["pipe"], "refused");
  EXPECT_EQ(r["token"], "refused");
  EXPECT_EQ(r["csp"], "sandbox");
  EXPECT_EQ(r["nosniff"], "nosniff");
  // The body comes back byte for byte, and the sandbox policy and nosniff header keep the browser
  // from running it as a document.
  EXPECT_EQ(r["text"], "<script>document.title='ran'</script>");
}

TEST_F(GtkWindowTest, NoPageOrFrameCanOpenALocalFileAsADocument) {
  auto docs = home_.home() / "Documents";
  testing_support::write_file(docs / "evil.html",
                              "<script>document.title='ran'; parent.postMessage('frame ran', '*');</script>");
  auto context = config::build_app_context(config::window_fixture_assets());
  GtkShell shell(context, test_options());
  ASSERT_TRUE(shell.create_main_window().has_value());
  ASSERT_TRUE(spin_until([&] { return title_of(shell) == "start:"; }));
  std::string url = local_file_url(docs / "evil.html");
  // Both a foreign origin and the app's own origin try the same two routes: an iframe and a
  // top-level navigation after 100 ms.
  for (const char* origin : {"http://other.invalid/", "app://localhost/attack.html"}) {
    SCOPED_TRACE(origin);
    std::string page = fmt::format(R"(<html><body><iframe src="{0}"></iframe><script>
      addEventListener('message', (e) => {{ document.title = String(e.data); }});
      setTimeout(() => {{ location.href = '{0}'; }}, 100);
      setTimeout(() => {{ if (document.title !== 'frame ran') document.title = 'stayed'; }}, 1500);
    </script></body></html>)",
                                   url);
    webkit_web_view_load_html(shell.web_view(), page.c_str(), origin);
    ASSERT_TRUE(spin_until([&] {
      auto t = title_of(shell);
      return t == "stayed" || t == "ran" || t == "frame ran";
    }));
    EXPECT_EQ(title_of(shell), "stayed");
    // The top-level document must still be the test page, not the file's asset: url.
    EXPECT_FALSE(std::string(webkit_web_view_get_uri(shell.web_view())).starts_with("asset:"));
  }
}

// Every visible message dialog whose text matches the shell's unsaved-changes question counts, and
// the last match in the toplevel list wins; only the list is freed, since the widgets belong to
// GTK.
GtkWidget* find_unsaved_question() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = windows; l; l = l->next) {
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
      gchar* text = nullptr;
      g_object_get(l->data, "text", &text, nullptr);
      if (text && std::string(text) == shell::gtk::kUnsavedQuestion) found = GTK_WIDGET(l->data);
      g_free(text);
    }
  }
  g_list_free(windows);
  return found;
}

// The key press and release are sent straight to the widget through gtk_widget_event, with a
// hardware keycode taken from the keymap (0 when the keyval has no entry) and the seat's keyboard
// as device.
void type_key(GtkWidget* widget, guint keyval) {
  GdkWindow* window = gtk_widget_get_window(widget);
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
  GdkKeymapKey* keys = nullptr;
  gint n_keys = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_window_get_display(window)), keyval, &keys, &n_keys);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    // The window is referenced because gdk_event_free drops the event's reference to it.
    event->key.window = GDK_WINDOW(g_object_ref(window));
    event->key.send_event = FALSE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.hardware_keycode = n_keys > 0 ? static_cast<guint16>(keys[0].keycode) : 0;
    gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
    gtk_widget_event(widget, event);
    gdk_event_free(event);
  }
  g_free(keys);
}

TEST_F(GtkWindowTest, ClosingTheWindowAsksThePageFirst) {
  auto context = config::build_app_context(config::window_fixture_assets());
  GtkShell shell(context, test_options());
  ASSERT_TRUE(shell.create_main_window().has_value());
  bool destroyed = false;
  g_signal_connect(shell.window(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer flag) { *static_cast<bool*>(flag) = true; }),
                   &destroyed);
  ASSERT_TRUE(spin_until([&] { return title_of(shell) == "start:"; }));
  // The page holds unsaved text once the author typed, and says so when asked.
  const char* page = R"(<html><body><textarea id="t" autofocus></textarea><script>
    let dirty = false;
    document.getElementById('t').addEventListener('input', () => { dirty = true; document.title = 'typed'; });
    window.__tandrelHasUnsaved = () => dirty;
    document.title = 'ready';
  </script></body></html>)";
  webkit_web_view_load_html(shell.web_view(), page, "app://localhost/editor.html");
  ASSERT_TRUE(spin_until([&] { return title_of(shell) == "ready"; }));
  // A key press as the window system delivers it.
  ASSERT_TRUE(spin_until([&] {
    type_key(GTK_WIDGET(shell.web_view()), GDK_KEY_a);
    return spin_until([&] { return title_of(shell) == "typed"; }, std::chrono::seconds(3));
  }, std::chrono::seconds(90)));

  gtk_window_close(shell.window());
  // Either the question appears or the window is destroyed; waiting for both lets the next line
  // tell a missing question apart from a timeout.
  ASSERT_TRUE(spin_until([&] { return find_unsaved_question() != nullptr || destroyed; }));
  ASSERT_FALSE(destroyed) << "the window closed without asking";
  gtk_dialog_response(GTK_DIALOG(find_unsaved_question()), GTK_RESPONSE_CANCEL);
  // A fixed one-second spin gives a wrongly accepted close time to destroy the window before the
  // check.
  spin_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_FALSE(destroyed);

  // A second close must ask again, showing that cancelling did not clear the page's unsaved state.
  gtk_window_close(shell.window());
  ASSERT_TRUE(spin_until([&] { return find_unsaved_question() != nullptr; }));
  gtk_dialog_response(GTK_DIALOG(find_unsaved_question()), GTK_RESPONSE_ACCEPT);
  EXPECT_TRUE(spin_until([&] { return destroyed; }));
}

TEST_F(GtkWindowTest, TheContextMenuOffersNothingThatReloadsOrNavigates) {
  // No window is needed: the menu is built by hand from nine stock items and filtered directly.
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (auto action : {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
                      WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
                      WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW}) {
    webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
  }
  shell::gtk::remove_navigation_items(menu);
  std::vector<WebKitContextMenuAction> left;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    left.push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(l->data)));
  }
  // Only copy and paste survive, in their original order; the navigation, reload, stop and
  // open-in-new-window items are all removed.
  EXPECT_EQ(left, (std::vector<WebKitContextMenuAction>{WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE}));
  g_object_unref(menu);
}

TEST_F(GtkWindowTest, PaymentReturnNavigationComesBackToTheFrontEnd) {
  auto context = config::build_app_context(config::window_fixture_assets());
  // The payment domain is set before the shell is built, since the shell reads it from the context
  // it is given.
  context.config.maker_web_domain = "pay.example.test";
  GtkShell shell(context, test_options());
  ASSERT_TRUE(shell.create_main_window().has_value());
  ASSERT_TRUE(spin_until([&] { return title_of(shell) == "start:"; }));

  testing::internal::CaptureStderr();
  // The return address is on the www subdomain of the configured domain and carries a query, and
  // the shell must still recognise it.
  webkit_web_view_load_uri(shell.web_view(), "https://www.pay.example.test/my/?out_trade_no=42");
  // The front end comes back with payment_return=1 in its URL, which the fixture page shows after
  // "start:" in its title.
  bool back = spin_until([&] { return title_of(shell) == "start:?payment_return=1"; });
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(back) << title_of(shell);
  // The log must hold exactly one line naming the captured address and nothing else.
  EXPECT_EQ(err, "[Payment] captured return url: https://www.pay.example.test/my/?out_trade_no=42\n");
  EXPECT_STREQ(webkit_web_view_get_uri(shell.web_view()), "app://localhost/?payment_return=1");
}

}  // namespace
