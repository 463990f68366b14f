// Routing of the built-in commands to their groups, and the small groups: application
// information, events, web views, process and updater.
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/path_commands.h"

namespace shell::gtk {

namespace {

// Answer for commands that succeed with nothing to return: the JSON literal null, which send_reply
// embeds unquoted as the "ok" value.
core::Result<std::string> ok_null() { return std::string("null"); }

// Accepts only non-empty names whose every byte is a letter or digit as std::isalnum sees it, or
// one of the four marks; for example "app:ready/1" passes, while "a b" and "" fail.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

// Yields a value only when args is an object whose key holds a JSON integer; a float such as 3.0,
// a string "3" or a missing key all give nullopt, which callers turn into a "missing required key"
// error.
std::optional<int64_t> integer_arg(const core::json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

// Replaces the process with a fresh copy of itself; no descriptor beyond 0-2 is carried over.
void restart_process() {
  // /proc/self/cmdline holds the arguments each ended by a NUL byte, so splitting at every NUL
  // rebuilds argv; "app\0--x\0" gives {"app", "--x"}, and the loop stops once start passes the
  // size, so the final NUL adds no empty entry.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> parts;
  for (size_t start = 0; start < cmdline.size();) {
    size_t end = cmdline.find('\0', start);
    if (end == std::string::npos) end = cmdline.size();
    parts.emplace_back(cmdline.substr(start, end - start));
    start = end + 1;
  }
  // The argv pointers point into the strings held in parts, which stay alive until execv; the
  // trailing nullptr ends the list as execv requires.
  std::vector<char*> argv;
  for (auto& p : parts) argv.push_back(p.data());
  argv.push_back(nullptr);
  ::close_range(3, ~0U, 0);
  ::execv("/proc/self/exe", argv.data());
  // Reached only when execv fails; _Exit ends the process at once, without destructors or atexit
  // handlers.
  std::_Exit(1);
}

}  // namespace

// Dispatches on the group part of the built-in name, and every branch answers through
// call.respond. The dialog and updater groups take the call by move because they answer later,
// from a signal handler or a thread.
void GtkShell::run_builtin(BuiltinCall call) {
  const std::string& group = call.group;
  if (group == "app") return run_app(call);
  if (group == "event") return run_event(call);
  if (group == "window") return run_window(call);
  if (group == "webview") return run_webview(call);
  if (group == "dialog") return run_dialog(std::move(call));
  if (group == "process") return run_process(call);
  if (group == "updater") return run_updater(std::move(call));
  if (group == "path") {
    // Starts as a failure with an empty message; run_path_command fills answer when it knows the
    // command, and a false return replaces it with a not-found error.
    core::Result<std::string> answer = core::fail(std::string());
    if (!run_path_command(call.command, call.args, context_.config.identifier, answer)) {
      answer = core::fail(command_not_found(call.name));
    }
    return call.respond(std::move(answer));
  }
  if (group == "fs") {
    core::Result<std::string> answer = core::fail(std::string());
    if (!fs_.run(call.command, call.args, answer)) answer = core::fail(command_not_found(call.name));
    return call.respond(std::move(answer));
  }
  // close is the only resources command, and it closes a line reader opened by the fs group under
  // its integer rid.
  if (group == "resources" && call.command == "close") {
    auto rid = integer_arg(call.args, "rid");
    if (!rid) return call.respond(core::fail("missing required key rid"));
    auto st = fs_.close_resource(*rid);
    return call.respond(st ? ok_null() : core::fail(st.error()));
  }
  // These groups are routed but have no Linux code, so they fail with their own message instead of
  // not-found.
  if (group == "image" || group == "menu" || group == "tray") {
    return call.respond(core::fail(not_available_on_linux(call.name)));
  }
  if (group == "resources") return call.respond(core::fail(command_not_found(call.name)));
  // Any group not matched above is reported as a missing plugin.
  call.respond(core::fail(fmt::format("plugin {} not found", group)));
}

// Answers from the static configuration; text goes through core::quote so that each answer is a
// JSON string literal.
void GtkShell::run_app(BuiltinCall& call) {
  const auto& c = context_.config;
  const std::string& cmd = call.command;
  if (cmd == "name") return call.respond(core::quote(c.product_name));
  if (cmd == "version") return call.respond(core::quote(c.version));
  if (cmd == "identifier") return call.respond(core::quote(c.identifier));
  if (cmd == "shell_version") {
    // Built from the running WebKitGTK library's version numbers, for example "webkitgtk-2.42.1".
    return call.respond(core::quote(fmt::format("webkitgtk-{}.{}.{}", webkit_get_major_version(),
                                                 webkit_get_minor_version(), webkit_get_micro_version())));
  }
  // Not installed from a package bundle.
  if (cmd == "bundle_type") return call.respond(ok_null());
  // No application-level events exist on Linux; listeners are accepted and never called.
  if (cmd == "register_listener" || cmd == "remove_listener") return call.respond(ok_null());
  call.respond(core::fail(command_not_found(call.name)));
}

// Every event command first needs a valid "event" text argument, and the name is checked before
// the command, so even an unknown command with a bad name gets the name error.
void GtkShell::run_event(BuiltinCall& call) {
  const std::string& cmd = call.command;
  auto event = text_arg(call.args, "event");
  if (!event) return call.respond(core::fail(event.error()));
  if (!valid_event_name(*event)) {
    return call.respond(core::fail(
        "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
  }
  if (cmd == "listen") {
    auto handler = integer_arg(call.args, "handler");
    if (!handler) return call.respond(core::fail("missing required key handler"));
    // listeners_ maps an event name to a set of handler ids, so listening twice with one id keeps
    // one entry; the handler id is echoed back as the id that unlisten later takes.
    listeners_[*event].insert(*handler);
    return call.respond(std::to_string(*handler));
  }
  if (cmd == "unlisten") {
    auto id = integer_arg(call.args, "eventId");
    if (!id) return call.respond(core::fail("missing required key eventId"));
    // Unlistening an unknown event or id changes nothing and still answers null.
    if (auto it = listeners_.find(*event); it != listeners_.end()) it->second.erase(*id);
    return call.respond(ok_null());
  }
  if (cmd == "emit" || cmd == "emit_to") {
    std::optional<std::string> target;
    if (cmd == "emit_to") {
      // A string target names a label directly, and an object target names one by its "label"
      // unless its kind is "Any". Any other target value leaves target empty, and an empty target
      // reaches every window; only a missing key is an error.
      const core::json* t = call.args.contains("target") ? &call.args["target"] : nullptr;
      if (t && t->is_string()) {
        target = t->get<std::string>();
      } else if (t && t->is_object() && t->value("kind", std::string()) != "Any") {
        target = t->value("label", std::string());
      } else if (!t) {
        return call.respond(core::fail("missing required key target"));
      }
    }
    // The payload is written again in compact form, or is the literal null when absent.
    std::string payload = call.args.contains("payload") ? core::to_compact(call.args["payload"]) : "null";
    // Delivery is posted to the main loop instead of run now, so it queues behind earlier posted
    // work; the weak alive_ copy skips delivery if the shell has been destroyed meanwhile.
    post_to_main([this, alive = std::weak_ptr<int>(alive_), event = *event, payload, target] {
      if (!alive.expired()) deliver_event(event, payload, target);
    });
    return call.respond(ok_null());
  }
  call.respond(core::fail(command_not_found(call.name)));
}

// Only the main window's web view exists, so its label serves as both the webview and window
// label, and the list always has one entry.
void GtkShell::run_webview(BuiltinCall& call) {
  const std::string& cmd = call.command;
  const std::string& label = context_.config.main_window.label;
  if (cmd == "get_all_webviews") {
    return call.respond(core::to_compact(core::json::array({{{"label", label}, {"windowLabel", label}}})));
  }
  if (cmd == "internal_toggle_devtools") return call.respond(ok_null());  // no developer tools in the application
  // The label argument defaults to the main label; any other label, or no view yet, fails as not
  // found.
  std::string wanted = optional_text_arg(call.args, "label", label);
  if (wanted != label || !web_view_) return call.respond(core::fail(fmt::format("webview not found: {}", wanted)));
  // GTK allocations are in logical pixels, and multiplying by the widget's scale factor gives
  // device pixels; a width of 800 at scale 2 reports 1600.
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(web_view_));
  GtkAllocation a;
  gtk_widget_get_allocation(GTK_WIDGET(web_view_), &a);
  if (cmd == "webview_position") return call.respond(core::to_compact(core::json{{"x", a.x * scale}, {"y", a.y * scale}}));
  if (cmd == "webview_size") {
    return call.respond(core::to_compact(core::json{{"width", a.width * scale}, {"height", a.height * scale}}));
  }
  call.respond(core::fail(command_not_found(call.name)));
}

// exit answers null and then ends with the given code, which is 0 when missing or not an integer;
// when options_ carries an exit_process hook, the hook gets the code instead of std::exit.
void GtkShell::run_process(BuiltinCall& call) {
  if (call.command == "exit") {
    int code = static_cast<int>(integer_arg(call.args, "code").value_or(0));
    call.respond(ok_null());
    if (options_.exit_process) return options_.exit_process(code);
    std::exit(code);
  }
  if (call.command == "restart") {
    // With a hook set, restart is passed to it as code -1 and the process is not replaced. Without
    // one, restart_process either replaces the process or ends it, so the not-found answer below
    // is reached only by unknown commands.
    if (options_.exit_process) {
      call.respond(ok_null());
      return options_.exit_process(-1);
    }
    restart_process();
  }
  call.respond(core::fail(command_not_found(call.name)));
}

// call is taken by value so that it can be moved into a worker thread that answers later.
void GtkShell::run_updater(BuiltinCall call) {
  const std::string& cmd = call.command;
  if (cmd == "check") {
    // The network work runs off the main loop; the answer comes back to it.
    auto updater = updater_;
    std::thread([this, alive = std::weak_ptr<int>(alive_), updater, call = std::move(call)]() mutable {
      auto result = updater->check();
      post_to_main([this, alive, call = std::move(call), result = std::move(result)]() mutable {
        if (alive.expired()) return;
        if (!result) return call.respond(core::fail(result.error()));
        // A check that succeeds but finds nothing clears any earlier pending update and answers
        // null; a found update is kept for a later download.
        if (!*result) {
          pending_update_.reset();
          return call.respond(ok_null());
        }
        const UpdateInfo& info = **result;
        pending_update_ = std::make_shared<UpdateInfo>(info);
        // An empty date or body is sent as JSON null rather than "".
        call.respond(core::to_compact(core::json{{"currentVersion", info.current_version},
                                                 {"version", info.version},
                                                 {"date", info.date.empty() ? core::json() : core::json(info.date)},
                                                 {"body", info.body.empty() ? core::json() : core::json(info.body)},
                                                 {"rawJson", info.raw}}));
      });
    }).detach();
    return;
  }
  if (cmd == "download") {
    // download needs an earlier successful check; it works on a shared copy of the pending update,
    // so a later check that replaces pending_update_ leaves this download unchanged.
    if (!pending_update_) return call.respond(core::fail("no update is available: check for one first"));
    auto update = pending_update_;
    auto updater = updater_;
    // This thread captures neither this nor alive_ and answers straight from the worker; for calls
    // from the page, the respond closure itself posts the reply to the main loop.
    std::thread([updater, update, call = std::move(call)]() mutable {
      // The file goes into a private temporary folder; if that folder cannot be made, its error
      // becomes the answer.
      auto folder = private_temp_folder("shell-updates");
      core::Result<std::filesystem::path> path = folder ? updater->download(*update, *folder)
                                                        : core::Result<std::filesystem::path>(core::fail(folder.error()));
      if (!path) return call.respond(core::fail(path.error()));
      call.respond(core::to_compact(core::json{{"path", path->string()}, {"version", update->version}}));
    }).detach();
    return;
  }
  // Installing is refused here; download returns the path of the fetched file instead.
  if (cmd == "download_and_install" || cmd == "install") return call.respond(core::fail(not_available_on_linux(call.name)));
  call.respond(core::fail(command_not_found(call.name)));
}

}  // namespace shell::gtk
