/*
 * Hands the work to the GLib main loop as a one-shot idle source that owns a heap copy and deletes
 * it when the source is removed.
 */
#include "shell/gtk/main_thread.h"

#include <glib.h>

namespace shell::gtk {

void post_to_main(std::function<void()> work) {
  auto* heap = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace shell::gtk
