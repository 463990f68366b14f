#pragma once
// Fixtures of the window tests. XvfbGtkTest: one private Xvfb and GTK per test suite, and a
// fresh HOME per test. ShippedPageTest: the shipped front end in the real window on that HOME,
// wired to the real dispatcher, with its shelf painted, and helpers that drive the page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/setup_app.h"
#include "config/app_config.h"
#include "core/json_write.h"
#include "core/task_pool.h"
#include "ipc/command_table.h"
#include "ipc/dispatcher.h"
#include "shell/gtk/gtk_shell.h"
#include "tests/shell/page_driver.h"
#include "tests/shell/xvfb_display.h"
#include "tests/support/temp_home.h"

namespace testing_support {

class XvfbGtkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!XvfbDisplay::available()) return;
    display_ = new XvfbDisplay();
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

  static inline XvfbDisplay* display_ = nullptr;
  static inline bool gtk_ready_ = false;
  TempHome home_;
};

class ShippedPageTest : public XvfbGtkTest {
 protected:
  void SetUp() override {
    XvfbGtkTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The file chooser stores its settings; no session bus is there to take them.
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ASSERT_NO_FATAL_FAILURE(start_window());
  }

  void TearDown() override {
    page_.reset();
    shell_.reset();
  }

  // A window on the data root with the page's shelf painted, as the application starts one.
  void start_window() {
    context_ = config::build_app_context(config::embedded_assets());
    shell::gtk::ShellOptions options;
    options.ephemeral = true;
    shell_ = std::make_unique<shell::gtk::GtkShell>(context_, options);
    dispatcher_ = std::make_unique<ipc::Dispatcher>(ipc::Context{*shell_, tasks_}, ipc::command_table());
    shell_->set_invoke_handler([this](std::string name, core::json payload, std::vector<std::string> too_deep,
                                      shell::gtk::Respond respond) {
      return dispatcher_->handle_invoke(
          ipc::Invoke{std::move(name), std::move(payload), std::move(respond), std::move(too_deep)});
    });
    ASSERT_TRUE(shell_->create_main_window().has_value());
    testing::internal::CaptureStderr();
    auto setup = app::setup_app(*shell_);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(setup.has_value()) << setup.error();
    page_ = std::make_unique<PageDriver>(shell_->web_view());
    ASSERT_TRUE(page_->wait_for("document.querySelector('#books[data-count]')"))
        << "the shelf never painted: " << page_->run("return document.querySelector('#error-text').textContent;").value_or("?");
    // The page's timer for automatic backups would add backups at a moment no test chooses.
    if (!automatic_backups_) {
      ASSERT_TRUE(page_->run("(await import('/lib/auto_backup.js')).autoBackup.stop(); return true;"));
    }
  }

  // A command through the page's own bridge and the real dispatcher.
  core::json invoke(const std::string& cmd, const core::json& args = core::json::object()) {
    auto answer = page_->run("return await window.__TANDREL__.invoke(" + core::quote(cmd) + ", " + args.dump() + ");");
    EXPECT_TRUE(answer.has_value()) << cmd << ": " << answer.error();
    return answer ? *answer : core::json();
  }

  // Runs page script; fails the test when it throws.
  core::json js(const std::string& body) {
    auto answer = page_->run(body);
    EXPECT_TRUE(answer.has_value()) << answer.error() << "\n in: " << body;
    return answer ? *answer : core::json();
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

  bool automatic_backups_ = false;  // whether the page's timer for them runs
  config::AppContext context_;
  core::TaskPool tasks_{2};
  std::unique_ptr<shell::gtk::GtkShell> shell_;
  std::unique_ptr<ipc::Dispatcher> dispatcher_;
  std::unique_ptr<PageDriver> page_;
};

}  // namespace testing_support
