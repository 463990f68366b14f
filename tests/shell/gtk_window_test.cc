// The real window under a private Xvfb: pages load over app://, calls go through the bridge to
// the real dispatcher and the built-in commands, events reach the page from a worker thread.
#include <gtest/gtest.h>
#include <sys/stat.h>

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
#include "tests/shell/xvfb_display.h"
#include "tests/support/temp_home.h"

namespace config {
const AssetTable& window_fixture_assets();  // generated from tests/shell/window_fixture
}

namespace {

namespace fs = std::filesystem;
using shell::gtk::GtkShell;

shell::gtk::ShellOptions test_options() {
  shell::gtk::ShellOptions options;
  options.ephemeral = true;
  return options;
}

class GtkWindowTest : public ::testing::Test {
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
  }

  // Runs the main loop until done() holds; the limit only guards against a hang.
  static bool spin_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      g_main_context_iteration(nullptr, FALSE) || (std::this_thread::sleep_for(std::chrono::milliseconds(2)), true);
    }
    return true;
  }

  static std::string title_of(GtkShell& shell) {
    const char* t = webkit_web_view_get_title(shell.web_view());
    return t ? t : "";
  }

  static inline testing_support::XvfbDisplay* display_ = nullptr;
  static inline bool gtk_ready_ = false;
  testing_support::TempHome home_;
};

TEST_F(GtkWindowTest, MainWindowIsConfiguredAndSizedFromTheDisplay) {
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
  EXPECT_NE(err.find("[Window] monitor: 1600x1000, sf: 1.00, target: 1440x850 (90%x85%)\n"), std::string::npos) << err;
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
  auto local_pipe = fs::temp_directory_path() / ("tandrel-window-" + core::new_uuid_v4() + ".fifo");
  ASSERT_EQ(::mkfifo(local_pipe.c_str(), 0600), 0);

  auto started = std::chrono::steady_clock::now();
  GtkShell shell(context, test_options());
  core::TaskPool tasks(2);
  ipc::Dispatcher dispatcher({shell, tasks}, ipc::command_table());
  core::json results;
  bool reported = false;
  std::thread worker;
  shell.set_invoke_handler([&](std::string name, core::json payload, std::vector<std::string> too_deep,
                               shell::gtk::Respond respond) {
    if (name == "test_emit_from_worker") {
      respond(std::string("null"));
      worker = std::thread([&shell] { shell.emit("test-event", R"({"from":"worker"})"); });
      return true;
    }
    if (name == "test_local_file") {
      respond(core::quote(local_file.string()));
      return true;
    }
    if (name == "test_local_pipe") {
      respond(core::quote(local_pipe.string()));
      return true;
    }
    if (name == "test_report") {
      results = payload["results"];
      reported = true;
      respond(std::string("null"));
      return true;
    }
    ipc::Invoke call{name, std::move(payload), std::move(respond), std::move(too_deep)};
    return dispatcher.handle_invoke(std::move(call));
  });
  ASSERT_TRUE(shell.create_main_window().has_value());
  testing::internal::CaptureStderr();
  ASSERT_TRUE(app::setup_app(shell).has_value());
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(spin_until([&] { return title_of(shell) == "start:"; }));
  auto shown = std::chrono::steady_clock::now() - started;
  std::cout << "[ timing ] window shown with its page after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(shown).count() << " ms\n";

  shell.load_app_page("/bridge.html");
  ASSERT_TRUE(spin_until([&] { return reported; })) << "the page never reported";
  if (worker.joinable()) worker.join();
  fs::remove(local_file);
  fs::remove(local_pipe);
  SCOPED_TRACE(results.dump(2));

  // Application commands through the real dispatcher.
  EXPECT_EQ(results["create"]["ok"]["title"], "测试之书");
  ASSERT_EQ(results["books"]["ok"].size(), 1u);
  EXPECT_EQ(results["books"]["ok"][0]["id"], results["create"]["ok"]["id"]);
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
  EXPECT_EQ(results["localRange"]["text"], "2345");
  EXPECT_EQ(results["localPipe"], "refused");
}

TEST_F(GtkWindowTest, TheShippedFrontEndStartsAndAsksForTheBooks) {
  auto started = std::chrono::steady_clock::now();
  auto context = config::build_app_context(config::embedded_assets());
  GtkShell shell(context, test_options());
  std::set<std::string> calls;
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
  spin_until([&] {
    shell.emit("book-dir-changed", "\"b1\"");
    webkit_web_view_evaluate_javascript(
        shell.web_view(), "document.getElementById('events').textContent", -1, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
          if (!value) return;
          char* text = jsc_value_to_string(value);
          if (std::string_view(text).find("book-dir-changed") != std::string_view::npos) *static_cast<bool*>(data) = true;
          g_free(text);
          g_object_unref(value);
        },
        &delivered);
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    return delivered;
  });
  EXPECT_TRUE(delivered) << "the event line never showed the event";
}

TEST_F(GtkWindowTest, ProcessExitGoesThroughTheGateOnly) {
  auto context = config::build_app_context(config::window_fixture_assets());
  auto options = test_options();
  std::vector<int> exits;
  options.exit_process = [&](int code) { exits.push_back(code); };
  GtkShell shell(context, options);
  std::vector<core::Result<std::string>> answers;
  auto keep = [&](core::Result<std::string> a) { answers.push_back(std::move(a)); };
  shell.handle_call("plugin:process|exit", {{"code", 3}}, /*local_page=*/false, keep);
  shell.handle_call("plugin:process|exit", {{"code", 3}}, /*local_page=*/true, keep);
  shell.handle_call("plugin:process|restart", core::json::object(), true, keep);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].error(), "Command plugin:process|exit not allowed by ACL");
  EXPECT_EQ(*answers[1], "null");
  EXPECT_EQ(*answers[2], "null");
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
  webkit_web_view_load_html(shell.web_view(), page, "http://other.invalid/");
  ASSERT_TRUE(spin_until([&] { return title_of(shell).starts_with("refused") || title_of(shell) == "answered"; }));
  EXPECT_EQ(title_of(shell), "refused: Command get_books not allowed by ACL");
  EXPECT_FALSE(dispatched);
}

TEST_F(GtkWindowTest, PaymentReturnNavigationComesBackToTheFrontEnd) {
  auto context = config::build_app_context(config::window_fixture_assets());
  context.config.maker_web_domain = "pay.example.test";
  GtkShell shell(context, test_options());
  ASSERT_TRUE(shell.create_main_window().has_value());
  ASSERT_TRUE(spin_until([&] { return title_of(shell) == "start:"; }));

  testing::internal::CaptureStderr();
  webkit_web_view_load_uri(shell.web_view(), "https://www.pay.example.test/my/?out_trade_no=42");
  bool back = spin_until([&] { return title_of(shell) == "start:?payment_return=1"; });
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(back) << title_of(shell);
  EXPECT_EQ(err, "[Payment] captured return url: https://www.pay.example.test/my/?out_trade_no=42\n");
  EXPECT_STREQ(webkit_web_view_get_uri(shell.web_view()), "app://localhost/?payment_return=1");
}

}  // namespace
