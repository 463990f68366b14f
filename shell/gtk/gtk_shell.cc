/*
 * Hosts the single main window and its web view, and carries calls and events between the page and
 * the native side. The constructor registers the app and local-file schemes and the bridge message
 * handler; create_main_window then builds the view and the window. A page call arrives in
 * on_script_message, which checks that it comes from the application's own top frame, joins
 * pieces, restores bytes and passes the call to handle_call. handle_call sends built-ins to
 * run_builtin and everything else to invoke_handler_, and every answer is posted back to the main
 * loop and sent through the held reply. Events are queued by deliver_event and sent in batches of
 * at most kEventsPerRun, with only one batch running in the page at a time. Posted tasks and
 * callbacks hold alive_ weakly, so work that outlives the shell does nothing.
 */
#include "shell/gtk/gtk_shell.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "config/permission_grant.h"
#include "core/call_json.h"
#include "shell/gtk/bridge_bytes.h"
#include "shell/gtk/bridge_scripts.h"
#include "shell/gtk/local_files.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/page_guard.h"
#include "shell/payment_return.h"

namespace shell::gtk {

namespace {

// Holds the page's reply channel; answers on the main loop whatever thread responds.
struct PendingReply {
  // reply and js are owned references released by the deleter in make_pending; id is set once the
  // call's id is read, and it tags the answer for the page.
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  int64_t id;
};

// The last holder may be a worker thread; WebKit objects are released on the main loop.
std::shared_ptr<PendingReply> make_pending(WebKitScriptMessageReply* reply, JSCValue* value) {
  // Takes its own references to the reply and to the value's JS context, so both stay valid after
  // the signal handler returns.
  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), 0};
  return std::shared_ptr<PendingReply>(pending, [](PendingReply* p) {
    auto release = [p] {
      webkit_script_message_reply_unref(p->reply);
      g_object_unref(p->js);
      delete p;
    };
    // Owning the default main context means this is the main loop, so only then is the release
    // done inline.
    if (g_main_context_is_owner(g_main_context_default())) {
      release();
    } else {
      post_to_main(release);
    }
  });
}

// The answer text is embedded raw, so it must already be JSON, while an error is quoted into a
// string; id 7 failing with x sends {"id":7,"err":"x"}. The whole envelope goes to the page as one
// JS string.
void send_reply(const std::shared_ptr<PendingReply>& pending, const core::Result<std::string>& answer) {
  std::string text = answer ? fmt::format("{{\"id\":{},\"ok\":{}}}", pending->id, *answer)
                            : fmt::format("{{\"id\":{},\"err\":{}}}", pending->id, core::quote(answer.error()));
  JSCValue* value = jsc_value_new_string(pending->js, text.c_str());
  webkit_script_message_reply_return_value(pending->reply, value);
  g_object_unref(value);
}

}  // namespace

// fs_ is keyed by the application identifier; the updater is shared so that worker threads can
// keep it after the shell is gone.
GtkShell::GtkShell(const config::AppContext& context, ShellOptions options)
    : context_(context), options_(std::move(options)), fs_(context.config.identifier) {
  updater_ = std::make_shared<const Updater>(context_.config.updater, context_.config.semver, context_.config.version,
                                       options_.allow_plain_http_updates);
  // An ephemeral context keeps no website data on disk.
  web_context_ = options_.ephemeral ? webkit_web_context_new_ephemeral() : webkit_web_context_new();
  webkit_web_context_register_uri_scheme(web_context_, "app", &GtkShell::on_app_scheme, this, nullptr);
  webkit_web_context_register_uri_scheme(web_context_, std::string(kLocalFileScheme).c_str(),
                                         &GtkShell::on_local_file_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // Registering both schemes as secure and CORS-enabled lets pages treat them as secure origins
  // and fetch from them under CORS headers, such as those the local-file scheme sends.
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kLocalFileScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kLocalFileScheme).c_str());

  content_manager_ = webkit_user_content_manager_new();
  // The signal detail names the handler, so only messages sent to kBridgeHandler reach
  // on_script_message.
  g_signal_connect(content_manager_, (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                   G_CALLBACK(&GtkShell::on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_manager_, kBridgeHandler,
                                                                         kBridgeWorld);
  WebKitUserScript* page = webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  // The bridge script runs in its own script world, apart from the page's scripts. Both scripts
  // are injected at document start in the top frame only, and the bridge is added first.
  WebKitUserScript* bridge =
      webkit_user_script_new_for_world(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_manager_, bridge);
  webkit_user_content_manager_add_script(content_manager_, page);
  // The content manager keeps its own references, so the local ones are dropped.
  webkit_user_script_unref(bridge);
  webkit_user_script_unref(page);
}

GtkShell::~GtkShell() {
  // States first: threads they own (watchers) may still emit to this shell.
  states().clear();
  // Destroying the window also takes down its child view; the extra references taken by ref_sink
  // are then dropped one by one.
  if (window_) {
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
  }
  if (web_view_) g_object_unref(web_view_);
  if (content_manager_) g_object_unref(content_manager_);
  if (web_context_) g_object_unref(web_context_);
}

// Fills web_view_ and window_, which the rest of the shell checks for null before use.
core::Status GtkShell::create_main_window() {
  const config::WindowConfig& w = context_.config.main_window;
  // The page starts loading first: the web process starts while the window is being built.
  web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                           content_manager_, nullptr));
  // ref_sink takes ownership of the floating view, and the destructor's unref pairs with it.
  g_object_ref_sink(web_view_);
  // Stores the shell on the view so that callbacks given only the view, such as
  // on_events_delivered, can find it.
  g_object_set_data(G_OBJECT(web_view_), "tandrel-shell", this);
  WebKitSettings* settings = webkit_web_view_get_settings(web_view_);
  webkit_settings_set_enable_developer_extras(settings, w.devtools);
  webkit_settings_set_enable_javascript(settings, !w.javascript_disabled);
  g_signal_connect(web_view_, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);
  g_signal_connect(web_view_, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), this);
  // w.url is taken relative to the app scheme's root, so "index.html" loads the app origin
  // followed by "/index.html".
  load_app_page("/" + w.url);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  g_object_ref_sink(window_);
  gtk_window_set_title(window_, w.title.c_str());
  gtk_window_set_default_size(window_, static_cast<int>(w.width), static_cast<int>(w.height));
  GdkGeometry geometry{};
  geometry.min_width = static_cast<int>(w.min_width);
  geometry.min_height = static_cast<int>(w.min_height);
  gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  if (w.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window_, w.resizable);
  gtk_window_set_decorated(window_, w.decorations);
  gtk_window_set_deletable(window_, w.closable);
  gtk_window_set_keep_above(window_, w.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, w.skip_taskbar);
  gtk_window_set_accept_focus(window_, w.focusable);
  const auto& icon = context_.default_window_icon;
  // Only a 32x32 RGBA icon is used, which is 4096 bytes; any other size keeps the default icon.
  // gdk_pixbuf_new_from_data wraps the bytes in place without copying them.
  if (icon.size() == 32 * 32 * 4) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, nullptr, nullptr);
    gtk_window_set_icon(window_, pixbuf);
    g_object_unref(pixbuf);
  }
  // Closing the window ends the application, once the page (and, with unsaved text, the author)
  // has agreed; a page that closes itself goes through WebKit's "close".
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     // Quits only while gtk_main is running, so a destroy with no loop running
                     // does not call gtk_main_quit.
                     if (gtk_main_level() > 0) gtk_main_quit();
                   }),
                   nullptr);
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* self = static_cast<GtkShell*>(data);
                     // A page that does not answer (its process gone or hung) cannot keep the window open.
                     if (!webkit_web_view_get_is_web_process_responsive(self->web_view_)) return FALSE;
                     // A second close request while the page is still being asked is absorbed, so
                     // only one question is open at a time.
                     if (self->close_pending_) return TRUE;
                     self->close_pending_ = true;
                     ask_page_before_close(self->web_view_, self->window_,
                                           [self, alive = std::weak_ptr<int>(self->alive_)](bool may_close) {
                                             if (alive.expired()) return;
                                             self->close_pending_ = false;
                                             // Destroying the window fires "destroy", which ends
                                             // the main loop.
                                             if (may_close && self->window_) gtk_widget_destroy(GTK_WIDGET(self->window_));
                                           });
                     return TRUE;
                   }),
                   this);
  g_signal_connect(web_view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     auto* self = static_cast<GtkShell*>(data);
                     if (self->window_) gtk_widget_destroy(GTK_WIDGET(self->window_));
                   }),
                   this);
  g_signal_connect(web_view_, "script-dialog", G_CALLBACK(+[](WebKitWebView* view, WebKitScriptDialog* dialog,
                                                             gpointer data) -> gboolean {
                     // The page's script dialogs are answered by ask_before_unload, with the main
                     // window as their parent.
                     return ask_before_unload(view, dialog, static_cast<GtkShell*>(data)->window_);
                   }),
                   this);
  g_signal_connect(web_view_, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                                            WebKitHitTestResult*, gpointer) -> gboolean {
                     // Navigation items are stripped from the menu; returning FALSE lets the
                     // trimmed menu show.
                     remove_navigation_items(menu);
                     return FALSE;
                   }),
                   nullptr);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));

  // Maximize and fullscreen apply even to a hidden window, but the window is presented only when
  // it is visible.
  if (w.visible) gtk_widget_show_all(GTK_WIDGET(window_));
  if (w.maximized) gtk_window_maximize(window_);
  if (w.fullscreen) gtk_window_fullscreen(window_);
  if (w.focus && w.visible) gtk_window_present(window_);
  return {};
}

void GtkShell::load_app_page(std::string_view path) {
  // A path without a leading slash gets one, so "index.html" and "/index.html" load the same
  // address.
  std::string uri = fmt::format("{}{}", kAppOrigin, path.starts_with('/') ? path : "/" + std::string(path));
  webkit_web_view_load_uri(web_view_, uri.c_str());
}

// Blocks in the GTK main loop until quit or the window's destroy handler ends it.
void GtkShell::run() { gtk_main(); }

void GtkShell::quit() { gtk_main_quit(); }

// --- the bridge ---------------------------------------------------------------------------

bool GtkShell::page_is_local() const {
  // A page counts as local only when the view's current URI begins with the app origin and "/";
  // with no view or no URI the answer is false.
  if (!web_view_) return false;
  const char* uri = webkit_web_view_get_uri(web_view_);
  return uri && std::string_view(uri).starts_with(fmt::format("{}/", kAppOrigin));
}

gboolean GtkShell::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                     gpointer data) {
  // Returning FALSE leaves the message unhandled; malformed messages are dropped that way, while a
  // well-formed call that fails gets an error answer and TRUE.
  auto* self = static_cast<GtkShell*>(data);
  auto pending = make_pending(reply, value);
  try {
    // The envelope's own fields on its first line, the call's text after it, as the bridge
    // script sends them: a call holding a long chapter is read once, never unescaped first.
    std::unique_ptr<char, decltype(&g_free)> text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr,
                                                  &g_free);
    std::string_view message = text ? std::string_view(text.get()) : std::string_view();
    size_t line_end = message.find('\n');
    if (line_end == std::string_view::npos) return FALSE;
    auto read = core::parse_json(message.substr(0, line_end));
    if (!read) return FALSE;
    core::json& envelope = *read;
    if (!envelope.is_object()) return FALSE;
    std::string href = envelope.value("href", std::string());
    bool top = envelope.value("top", false);
    // The main frame showing the application's own pages is the only caller admitted.
    bool local = top && href.starts_with(fmt::format("{}/", kAppOrigin)) && self->page_is_local();
    std::string_view call_text = message.substr(line_end + 1);
    // A long call comes in pieces, each kept until the last one, which carries "joined".
    std::string joined;
    // Pieces build up in call_pieces_ under the envelope id, and each one is acknowledged with
    // null at once; "ab" and "cd" followed by a joined "ef" give "abcdef". A joined message with
    // no earlier pieces is dropped.
    if (envelope.value("piece", false) || envelope.value("joined", false)) {
      if (!envelope.contains("id") || !envelope["id"].is_number_integer()) return FALSE;
      pending->id = envelope["id"].get<int64_t>();
      if (!local) {
        send_reply(pending, core::fail(config::not_allowed_by_acl("invoke")));
        return TRUE;
      }
      if (envelope.value("piece", false)) {
        self->call_pieces_[pending->id].append(call_text);
        send_reply(pending, std::string("null"));
        return TRUE;
      }
      auto kept = self->call_pieces_.find(pending->id);
      if (kept == self->call_pieces_.end()) return FALSE;
      joined = std::move(kept->second);
      self->call_pieces_.erase(kept);
      joined.append(call_text);
      call_text = joined;
    }
    // Bytes, if any, follow the call's line, one line each (see bridge_bytes.h).
    std::optional<std::string_view> bytes_lines;
    if (size_t call_end = call_text.find('\n'); call_end != std::string_view::npos) {
      bytes_lines = call_text.substr(call_end + 1);
      call_text = call_text.substr(0, call_end);
    }
    // Parsing allows one nesting level beyond kMaxNesting, and too_deep_args collects from that
    // parse the list passed on as too_deep.
    auto parsed = core::parse_json_capped(call_text, core::kMaxNesting + 1);
    if (!parsed) return FALSE;
    core::json& call = parsed->value;
    if (!call.is_object() || !call.contains("id") || !call["id"].is_number_integer() || !call.contains("cmd") ||
        !call["cmd"].is_string()) {
      return FALSE;
    }
    // From here the call's own id, not the envelope's, tags the answer.
    pending->id = call["id"].get<int64_t>();
    std::vector<std::string> too_deep = core::too_deep_args(*parsed);
    if (auto st = restore_call_bytes(call, bytes_lines); !st) {
      send_reply(pending, core::fail(st.error()));
      return TRUE;
    }
    // A call without args gets an empty object.
    core::json args = call.contains("args") ? std::move(call["args"]) : core::json::object();
    self->handle_call(
        call["cmd"].get<std::string>(), std::move(args), local,
        [pending, self, alive = std::weak_ptr<int>(self->alive_)](core::Result<std::string> answer) {
          post_to_main([pending, self, alive, answer = std::move(answer)] {
            // Events sent before the answer reach the page before it, as they did one by one.
            if (!alive.expired()) self->flush_events(SIZE_MAX);
            send_reply(pending, answer);
          });
        },
        std::move(too_deep));
  } catch (const std::exception& e) {
    // Nothing thrown may end the program: the call gets the error as its answer.
    send_reply(pending, core::fail(std::string("IPC call failed: ") + e.what()));
  }
  // TRUE tells WebKit that the answer goes, now or later, through the held reply.
  return TRUE;
}

void GtkShell::handle_call(const std::string& name, core::json args, bool local_page, Respond respond,
                           std::vector<std::string> too_deep) {
  // Calls from any page other than the application's own are refused before the name is looked at.
  if (!local_page) {
    respond(core::fail(config::not_allowed_by_acl(name)));
    return;
  }
  std::string_view group, command;
  // A name that splits into group and command, or merely starts with the built-in prefix, is
  // treated as a built-in. It must pass the grant check for the main window before it runs; other
  // names go to invoke_handler_, and they fail as not found when no handler takes them.
  if (config::split_builtin_name(name, group, command) || name.starts_with(config::kBuiltinPrefix)) {
    if (auto st = config::check_builtin_call(*context_.grant, name, {"main", true}); !st) {
      respond(core::fail(st.error()));
      return;
    }
    run_builtin(BuiltinCall{name, std::string(group), std::string(command), std::move(args), std::move(respond)});
    return;
  }
  if (!invoke_handler_ || !invoke_handler_(name, std::move(args), std::move(too_deep), respond)) {
    respond(core::fail(command_not_found(name)));
  }
}

// --- events --------------------------------------------------------------------------------

void GtkShell::emit(std::string_view event, const std::string& payload_json) {
  // emit may be called from any thread because delivery is posted to the main loop.
  post_to_main([this, alive = std::weak_ptr<int>(alive_), event = std::string(event), payload_json] {
    if (!alive.expired()) deliver_event(event, payload_json, std::nullopt);
  });
}

void GtkShell::deliver_event(const std::string& event, const std::string& payload_json,
                             std::optional<std::string> target) {
  // Events reach only the application's own page, and an event is dropped when the target names
  // another label or the event has no listeners.
  if (!web_view_ || !page_is_local()) return;
  if (target && *target != context_.config.main_window.label) return;
  auto found = listeners_.find(event);
  if (found == listeners_.end() || found->second.empty()) return;
  std::string ids;
  // The listener ids are joined with commas, so {3,5} queues
  // {"event":"e","payload":null,"ids":[3,5]} for an empty payload.
  for (int64_t id : found->second) ids += (ids.empty() ? "" : ",") + std::to_string(id);
  queued_events_.push_back(fmt::format("{{\"event\":{},\"payload\":{},\"ids\":[{}]}}", core::quote(event),
                                        payload_json.empty() ? "null" : payload_json, ids));
  plan_event_flush();
}

namespace {
// Events in one script run: enough to make a stream cheap, few enough that the page's share of
// one run stays within a few milliseconds.
constexpr size_t kEventsPerRun = 200;
}  // namespace

void GtkShell::plan_event_flush() {
  // At most one flush is planned at a time, and none while a batch is still running in the page;
  // on_events_delivered plans the next one.
  if (flush_planned_ || batch_in_page_) return;
  flush_planned_ = true;
  // Runs after the events already posted to the main loop, so they join this batch.
  post_to_main([this, alive = std::weak_ptr<int>(alive_)] {
    if (alive.expired()) return;
    flush_planned_ = false;
    flush_events(kEventsPerRun);
    if (!queued_events_.empty()) plan_event_flush();
  });
}

// Sends up to most events, in scripts of at most kEventsPerRun each: with most 450 and 500 queued
// it sends 200, 200 and 50, leaving 50. If the page is no longer the application's own, the whole
// queue is dropped.
void GtkShell::flush_events(size_t most) {
  while (most > 0 && !queued_events_.empty()) {
    if (!web_view_ || !page_is_local()) {
      queued_events_.clear();
      return;
    }
    std::string script = "window.__tandrelDeliverAll([";
    size_t n = std::min(most, std::min(kEventsPerRun, queued_events_.size()));
    for (size_t i = 0; i < n; ++i) {
      if (i) script += ',';
      script += core::quote(queued_events_.front());
      queued_events_.pop_front();
    }
    script += "])";
    most -= n;
    // batch_in_page_ stays set until on_events_delivered runs; each script hands the callback a
    // new heap copy of the alive_ token.
    batch_in_page_ = true;
    webkit_web_view_evaluate_javascript(web_view_, script.c_str(), static_cast<gssize>(script.size()), kBridgeWorld,
                                        nullptr, nullptr, on_events_delivered, new std::weak_ptr<int>(alive_));
  }
}

void GtkShell::on_events_delivered(GObject* view, GAsyncResult* result, gpointer data) {
  // Takes back the weak_ptr allocated in flush_events, so it is freed on every path.
  std::unique_ptr<std::weak_ptr<int>> alive(static_cast<std::weak_ptr<int>*>(data));
  GError* error = nullptr;
  // The script's result and any error are discarded, and the batch flag clears whether the script
  // succeeded or not.
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) g_object_unref(value);
  g_clear_error(&error);
  if (alive->expired()) return;
  // The shell owns the view; the view's data names the shell.
  auto* self = static_cast<GtkShell*>(g_object_get_data(view, "tandrel-shell"));
  if (!self) return;
  self->batch_in_page_ = false;
  if (!self->queued_events_.empty()) self->plan_event_flush();
}

void GtkShell::on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer data) {
  // A new document starts without listeners.
  if (load_event == WEBKIT_LOAD_COMMITTED) {
    static_cast<GtkShell*>(data)->listeners_.clear();
    // Call pieces are dropped as well, since their ids belonged to the old document.
    static_cast<GtkShell*>(data)->call_pieces_.clear();
  }
}

// --- navigation ----------------------------------------------------------------------------

gboolean GtkShell::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  // Only navigation and new-window decisions are examined; every other decision keeps WebKit's
  // default.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  // A local file is shown inside a page, never opened as a page or frame of its own: it would run
  // with the local-file origin and could read what that origin can.
  if (uri && is_local_file_uri(uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // New-window requests other than local files keep WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  // A navigation to a payment return address on the configured domain is not followed: a capture
  // line goes to stderr, and the view is sent to the return target on the app origin.
  if (!uri || !is_payment_return(uri, self->context_.config.maker_web_domain)) return FALSE;
  std::cerr << payment_capture_line(uri) << '\n' << std::flush;
  webkit_policy_decision_ignore(decision);
  std::string target = payment_return_target(kAppOrigin);
  // The target is loaded directly when it parses as a URI; otherwise it is handed to
  // location.replace in a script.
  if (GUri* parsed = g_uri_parse(target.c_str(), G_URI_FLAGS_NONE, nullptr)) {
    g_uri_unref(parsed);
    webkit_web_view_load_uri(view, target.c_str());
  } else {
    std::string script = fmt::format("window.location.replace('{}')", target);
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  return TRUE;
}

// --- display and window --------------------------------------------------------------------

std::optional<DisplayInfo> GtkShell::primary_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // With no primary monitor, the first monitor is used.
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle geometry;
  gdk_monitor_get_geometry(monitor, &geometry);
  int scale = gdk_monitor_get_scale_factor(monitor);
  // A scale below 1 counts as 1, and sizes are reported in device pixels, so 1280x720 at scale 2
  // gives 2560x1440 with scale 2.0.
  if (scale < 1) scale = 1;
  return DisplayInfo{static_cast<uint32_t>(geometry.width * scale), static_cast<uint32_t>(geometry.height * scale),
                     static_cast<double>(scale)};
}

bool GtkShell::has_window(std::string_view label) {
  // Only the main window exists, so a label matches only the configured main label, and only once
  // the window has been made.
  return window_ && label == context_.config.main_window.label;
}

void GtkShell::set_window_size(std::string_view label, double width, double height) {
  if (!has_window(label)) return;
  // Sizes are truncated to int and kept at least 1, since GTK requires positive sizes.
  gtk_window_resize(window_, std::max(1, static_cast<int>(width)), std::max(1, static_cast<int>(height)));
}

void GtkShell::set_window_position(std::string_view label, double x, double y) {
  if (!has_window(label)) return;
  // Coordinates are truncated toward zero.
  gtk_window_move(window_, static_cast<int>(x), static_cast<int>(y));
}

}  // namespace shell::gtk
