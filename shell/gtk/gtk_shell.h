#pragma once
// The desktop shell on Linux: one GTK 3 window holding a WebKitGTK web view that shows the
// embedded front end over the app:// scheme, the IPC bridge with its permission gate, the
// built-in commands, events to the page, and the payment-return navigation hook.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "config/app_config.h"
#include "core/json_write.h"
#include "core/result.h"
#include "shell/gtk/builtin_call.h"
#include "shell/gtk/fs_commands.h"
#include "shell/gtk/updater.h"
#include "shell/shell.h"

namespace shell::gtk {

// The application's own commands: false when no command has the name.
// `too_deep` lists argument keys whose values nested deeper than the strict reader allows.
using InvokeHandler =
    std::function<bool(std::string name, core::json payload, std::vector<std::string> too_deep, Respond respond)>;

inline constexpr std::string_view kAppOrigin = "app://localhost";

struct ShellOptions {
  bool ephemeral = false;                // no website data on disk (tests)
  bool allow_plain_http_updates = false;  // tests against a loopback server
  std::function<void(int)> exit_process;  // what plugin:process|exit does; default std::exit
};

class GtkShell : public Shell {
 public:
  explicit GtkShell(const config::AppContext& context, ShellOptions options = {});
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  void set_invoke_handler(InvokeHandler handler) { invoke_handler_ = std::move(handler); }

  // Creates the window "main" from the configuration and starts loading its page.
  core::Status create_main_window();
  // Loads a page of the embedded front end (a path such as "/index.html").
  void load_app_page(std::string_view path);

  // Runs the GTK main loop until quit().
  void run();
  void quit();

  // Shell
  void emit(std::string_view event, const std::string& payload_json) override;
  std::optional<DisplayInfo> primary_display() override;
  bool has_window(std::string_view label) override;
  void set_window_size(std::string_view label, double width, double height) override;
  void set_window_position(std::string_view label, double x, double y) override;

  GtkWindow* window() const { return window_; }
  WebKitWebView* web_view() const { return web_view_; }
  const config::AppContext& context() const { return context_; }
  FsCommands& fs_commands() { return fs_; }

  // One call from the page, after the bridge checked who made it.
  void handle_call(const std::string& name, core::json args, bool local_page, Respond respond,
                   std::vector<std::string> too_deep = {});

 private:
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static void on_app_scheme(WebKitURISchemeRequest* request, gpointer self);
  static void on_local_file_scheme(WebKitURISchemeRequest* request, gpointer self);

  bool page_is_local() const;
  void deliver_event(const std::string& event, const std::string& payload_json, std::optional<std::string> target);
  // Events reach the page in batches: one script run per batch rather than per event, so a
  // stream of thousands of tiny events leaves the page time to draw and to take keys.
  // One batch in the page at a time: the next goes when the page has run the last, so timers,
  // frames and keys get their turn between batches.
  void plan_event_flush();
  void flush_events(size_t most);
  static void on_events_delivered(GObject* view, GAsyncResult* result, gpointer data);

  // Built-in command groups; each answers through the call's responder.
  void run_builtin(BuiltinCall call);
  void run_app(BuiltinCall& call);
  void run_event(BuiltinCall& call);
  void run_window(BuiltinCall& call);
  void run_webview(BuiltinCall& call);
  void run_dialog(BuiltinCall call);
  void run_process(BuiltinCall& call);
  void run_updater(BuiltinCall call);

  const config::AppContext& context_;
  ShellOptions options_;
  InvokeHandler invoke_handler_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  FsCommands fs_;
  std::shared_ptr<const Updater> updater_;  // shared with the threads that use it
  std::shared_ptr<UpdateInfo> pending_update_;
  std::map<std::string, std::set<int64_t>, std::less<>> listeners_;  // main thread only
  // Work posted to the main loop checks this first: the shell may be gone when it runs.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  bool close_pending_ = false;  // the page or the author is being asked whether the window may close
  std::deque<std::string> queued_events_;  // main thread only
  // The pieces of long calls still coming, by call id (main thread only; see bridge_scripts.h).
  std::map<int64_t, std::string> call_pieces_;
  bool flush_planned_ = false;
  bool batch_in_page_ = false;
};

}  // namespace shell::gtk
