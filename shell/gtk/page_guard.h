#pragma once
// Keeps typed text from being thrown away by the window: closing asks the page first (its
// beforeunload handler decides whether to ask the author), and the context menu offers nothing
// that reloads or navigates the page.
#include <webkit2/webkit2.h>

#include <functional>

namespace shell::gtk {

// Removes the context-menu items that would reload the page or navigate away from it.
void remove_navigation_items(WebKitContextMenu* menu);

// The question asked when the page says it holds unsaved changes before it unloads; the dialog
// is answered asynchronously so the main loop keeps running.
gboolean ask_before_unload(WebKitWebView* view, WebKitScriptDialog* dialog, GtkWindow* parent);

// The window's close request: asks the page (its `__tandrelHasUnsaved()`) whether it holds
// unsaved text, and then the author; `done(true)` when the window may go. The page is asked
// directly rather than through WebKit's close handshake, which gives up on a page that has
// not answered within a few dozen milliseconds and closes it, unsaved text and all.
void ask_page_before_close(WebKitWebView* view, GtkWindow* parent, std::function<void(bool)> done);

// Texts of that question (tests find the dialog by them).
inline constexpr const char* kUnsavedQuestion = "还有尚未保存的修改，仍要关闭吗？";
inline constexpr const char* kStayButton = "留下";
inline constexpr const char* kLeaveButton = "仍要关闭";

}  // namespace shell::gtk
