#pragma once
// Keeps typed text from being thrown away by the window: closing asks the page first (its
// beforeunload handler decides whether to ask the author), and the context menu offers nothing
// that reloads or navigates the page.
#include <webkit2/webkit2.h>

namespace shell::gtk {

// Removes the context-menu items that would reload the page or navigate away from it.
void remove_navigation_items(WebKitContextMenu* menu);

// The question asked when the page says it holds unsaved changes; TRUE when the author chose to
// close anyway. The dialog is answered asynchronously so the main loop keeps running.
gboolean ask_before_unload(WebKitWebView* view, WebKitScriptDialog* dialog, GtkWindow* parent);

// Texts of that question (tests find the dialog by them).
inline constexpr const char* kUnsavedQuestion = "还有尚未保存的修改，仍要关闭吗？";
inline constexpr const char* kStayButton = "留下";
inline constexpr const char* kLeaveButton = "仍要关闭";

}  // namespace shell::gtk
