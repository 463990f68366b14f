#include "shell/gtk/page_guard.h"

#include <algorithm>
#include <array>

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

gboolean ask_before_unload(WebKitWebView*, WebKitScriptDialog* dialog, GtkWindow* parent) {
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;
  GtkWidget* question = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", kUnsavedQuestion);
  gtk_dialog_add_buttons(GTK_DIALOG(question), kStayButton, GTK_RESPONSE_CANCEL, kLeaveButton, GTK_RESPONSE_ACCEPT,
                         nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_CANCEL);
  // WebKit waits for the answer while the main loop runs on.
  webkit_script_dialog_ref(dialog);
  g_signal_connect(question, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
                     auto* script_dialog = static_cast<WebKitScriptDialog*>(data);
                     webkit_script_dialog_confirm_set_confirmed(script_dialog, response == GTK_RESPONSE_ACCEPT);
                     webkit_script_dialog_close(script_dialog);
                     webkit_script_dialog_unref(script_dialog);
                     gtk_widget_destroy(GTK_WIDGET(self));
                   }),
                   dialog);
  gtk_widget_show_all(question);
  return TRUE;
}

}  // namespace shell::gtk
