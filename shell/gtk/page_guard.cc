/*
 * Protects the page's unsaved text inside the GTK window. The context menu is filtered so nothing
 * in it navigates. Two paths end in ask_author, a non-blocking modal question that answers through
 * a callback: one comes from WebKit's beforeunload dialog, the other from the window's own close
 * request after the page has been probed through JavaScript.
 */
#include "shell/gtk/page_guard.h"

#include <algorithm>
#include <array>
#include <memory>

namespace shell::gtk {

void remove_navigation_items(WebKitContextMenu* menu) {
  static constexpr std::array kNavigating = {
      WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
      WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
      WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
      WEBKIT_CONTEXT_MENU_ACTION_STOP,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
  };
  // Works on a copy, because removing an item changes the menu's own list while it is being
  // walked.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    auto action = webkit_context_menu_item_get_stock_action(item);
    if (std::find(kNavigating.begin(), kNavigating.end(), action) != kNavigating.end()) {
      webkit_context_menu_remove(menu, item);
    }
  }
  g_list_free(items);
}

namespace {

// The question, shown without blocking; `answer(true)` when the author chose to go anyway.
void ask_author(GtkWindow* parent, std::function<void(bool)> answer) {
  GtkWidget* question = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", kUnsavedQuestion);
  gtk_dialog_add_buttons(GTK_DIALOG(question), kStayButton, GTK_RESPONSE_CANCEL, kLeaveButton, GTK_RESPONSE_ACCEPT,
                         nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_CANCEL);
  // The callback lives on the heap for as long as the handler is connected; the closure's destroy
  // notify deletes it.
  auto* held = new std::function<void(bool)>(std::move(answer));
  g_signal_connect_data(question, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
                          auto* callback = static_cast<std::function<void(bool)>*>(data);
                          // The callback is moved out and cleared before the dialog is destroyed,
                          // because destroying the dialog disconnects the handler and deletes its
                          // data. A later response finds it empty, so it runs at most once.
                          auto run = std::move(*callback);
                          *callback = nullptr;
                          gtk_widget_destroy(GTK_WIDGET(self));
                          // Only the leave button counts as yes; closing the dialog any other way
                          // means stay.
                          if (run) run(response == GTK_RESPONSE_ACCEPT);
                        }),
                        held, +[](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); },
                        GConnectFlags(0));
  gtk_widget_show_all(question);
}

struct CloseProbe {
  GtkWindow* parent;
  std::function<void(bool)> done;
};

constexpr const char* kUnsavedProbe =
    "typeof window.__tandrelHasUnsaved === 'function' && window.__tandrelHasUnsaved() === true";

}  // namespace

gboolean ask_before_unload(WebKitWebView*, WebKitScriptDialog* dialog, GtkWindow* parent) {
  // Alert, confirm and prompt dialogs return FALSE, so WebKit handles them itself.
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;
  // WebKit waits for the answer while the main loop runs on.
  webkit_script_dialog_ref(dialog);
  // The reference taken above keeps the dialog alive until the author answers; the callback
  // confirms, closes it and then drops that reference.
  ask_author(parent, [dialog](bool leave) {
    webkit_script_dialog_confirm_set_confirmed(dialog, leave);
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
  });
  return TRUE;
}

void ask_page_before_close(WebKitWebView* view, GtkWindow* parent, std::function<void(bool)> done) {
  auto* probe = new CloseProbe{parent, std::move(done)};
  webkit_web_view_evaluate_javascript(
      view, kUnsavedProbe, -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        // The probe is owned from here on, so it is freed on every return path.
        std::unique_ptr<CloseProbe> probe(static_cast<CloseProbe*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // Anything other than a boolean true lets the window close: an evaluation error, a missing
        // probe function or any other value.
        bool unsaved = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
        if (!unsaved) {
          probe->done(true);
          return;
        }
        // done moves into the question; the emptied probe is freed when this callback returns.
        ask_author(probe->parent, std::move(probe->done));
      },
      probe);
}

}  // namespace shell::gtk
