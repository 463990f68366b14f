// The window getters granted to the front end (and the internal maximize toggle). Sizes and
// positions are in physical pixels.
#include <fmt/format.h>

#include "shell/gtk/gtk_shell.h"

namespace shell::gtk {

namespace {

// Describes a monitor as JSON in physical pixels. GDK reports geometry and work area in logical
// units, so each is multiplied by the monitor's integer scale factor: a 1920x1080 logical monitor
// at scale 2 reports 3840x2160. A null monitor yields JSON null, which the callers send on as the
// answer.
core::json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle g, work;
  gdk_monitor_get_geometry(monitor, &g);
  gdk_monitor_get_workarea(monitor, &work);
  const char* model = gdk_monitor_get_model(monitor);
  return core::json{
      {"name", model ? core::json(model) : core::json()},
      {"size", {{"width", g.width * scale}, {"height", g.height * scale}}},
      {"position", {{"x", g.x * scale}, {"y", g.y * scale}}},
      {"scaleFactor", scale},
      {"workArea",
       {{"position", {{"x", work.x * scale}, {"y", work.y * scale}}},
        {"size", {{"width", work.width * scale}, {"height", work.height * scale}}}}},
  };
}

// Answers "dark" when GTK settings ask for the dark variant or the theme name ends with "-dark"
// (case-sensitive), and "light" otherwise, including when there are no default settings.
std::string theme_name() {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  // g_object_get hands back its own copy of the theme name, which is why it is freed below.
  if (settings) g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  bool dark = prefer_dark || (name && std::string_view(name).ends_with("-dark"));
  g_free(name);
  return dark ? "dark" : "light";
}

}  // namespace

// Commands that need no window are answered first. The rest require the label to be the main
// window's, the only window this shell creates.
void GtkShell::run_window(BuiltinCall& call) {
  const std::string& cmd = call.command;
  GdkDisplay* display = gdk_display_get_default();
  // Only the main window's label is ever listed.
  if (cmd == "get_all_windows") return call.respond(core::to_compact(core::json::array({context_.config.main_window.label})));
  if (cmd == "available_monitors") {
    core::json list = core::json::array();
    for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i) {
      list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    }
    return call.respond(core::to_compact(list));
  }
  if (cmd == "primary_monitor") {
    GdkMonitor* m = display ? gdk_display_get_primary_monitor(display) : nullptr;
    // Falls back to the first monitor when GDK names no primary one. With no display or no
    // monitors, the answer is null.
    if (!m && display && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    return call.respond(core::to_compact(monitor_json(m)));
  }
  if (cmd == "monitor_from_point") {
    if (!call.args.contains("x") || !call.args.contains("y") || !call.args["x"].is_number() ||
        !call.args["y"].is_number()) {
      return call.respond(core::fail("missing required key x or y"));
    }
    GdkMonitor* m = nullptr;
    for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* candidate = gdk_display_get_monitor(display, i);
      int scale = gdk_monitor_get_scale_factor(candidate);
      GdkRectangle g;
      gdk_monitor_get_geometry(candidate, &g);
      // The point arrives in physical pixels and is divided by each candidate's own scale before
      // it is compared with that monitor's logical geometry. For example, x = 3000 at scale 2
      // becomes 1500, which lies inside a monitor spanning 0..1920. Edges are half-open,
      // overlapping monitors give the last match, and no match answers null.
      double x = call.args["x"].get<double>() / scale, y = call.args["y"].get<double>() / scale;
      if (x >= g.x && x < g.x + g.width && y >= g.y && y < g.y + g.height) m = candidate;
    }
    return call.respond(core::to_compact(monitor_json(m)));
  }
  if (cmd == "cursor_position") {
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    // GDK gives the pointer position in logical units. It is scaled by the window's factor rather
    // than by the factor of the monitor under the pointer, and by 1 when there is no window.
    int scale = window_ ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1;
    return call.respond(core::to_compact(core::json{{"x", x * scale}, {"y", y * scale}}));
  }

  // An absent label means the main window.
  std::string label = optional_text_arg(call.args, "label", context_.config.main_window.label);
  if (!window_ || label != context_.config.main_window.label) {
    return call.respond(core::fail(fmt::format("window not found: {}", label)));
  }
  GtkWidget* widget = GTK_WIDGET(window_);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  // Before the window is realized it has no GdkWindow. The state then reads as empty, so the
  // fullscreen, minimized and always-on-top flags answer false.
  GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  int scale = gtk_widget_get_scale_factor(widget);
  // Flags answer the bare JSON literals true or false.
  auto flag = [&](bool value) { call.respond(std::string(value ? "true" : "false")); };

  if (cmd == "title") return call.respond(core::quote(gtk_window_get_title(window_) ? gtk_window_get_title(window_) : ""));
  if (cmd == "scale_factor") return call.respond(std::to_string(scale));
  if (cmd == "theme") return call.respond(core::quote(theme_name()));
  if (cmd == "current_monitor") {
    // Without a GdkWindow or a display the answer is null.
    GdkMonitor* m = gdk && display ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    return call.respond(core::to_compact(monitor_json(m)));
  }
  if (cmd == "inner_size") {
    int w = 0, h = 0;
    // This is the client area in logical units, hence the scaling; decorations are not counted.
    gtk_window_get_size(window_, &w, &h);
    return call.respond(core::to_compact(core::json{{"width", w * scale}, {"height", h * scale}}));
  }
  if (cmd == "outer_size" || cmd == "outer_position") {
    GdkRectangle frame{};
    // Frame extents include the window manager's decorations. Without a GdkWindow the zeroed
    // rectangle answers zeros.
    if (gdk) gdk_window_get_frame_extents(gdk, &frame);
    if (cmd == "outer_size") {
      return call.respond(core::to_compact(core::json{{"width", frame.width * scale}, {"height", frame.height * scale}}));
    }
    return call.respond(core::to_compact(core::json{{"x", frame.x * scale}, {"y", frame.y * scale}}));
  }
  if (cmd == "inner_position") {
    int x = 0, y = 0;
    // The origin is the client area's top-left corner on screen, inside the frame that
    // outer_position reports.
    if (gdk) gdk_window_get_origin(gdk, &x, &y);
    return call.respond(core::to_compact(core::json{{"x", x * scale}, {"y", y * scale}}));
  }
  if (cmd == "is_fullscreen") return flag(state & GDK_WINDOW_STATE_FULLSCREEN);
  if (cmd == "is_maximized") return flag(gtk_window_is_maximized(window_));
  if (cmd == "is_minimized") return flag(state & GDK_WINDOW_STATE_ICONIFIED);
  if (cmd == "is_focused") return flag(gtk_window_is_active(window_));
  if (cmd == "is_decorated") return flag(gtk_window_get_decorated(window_));
  // Maximizable is judged from resizability, matching the toggle below, which acts only on
  // resizable windows.
  if (cmd == "is_resizable" || cmd == "is_maximizable") return flag(gtk_window_get_resizable(window_));
  // Taken from the configuration, not from the live window.
  if (cmd == "is_minimizable") return flag(context_.config.main_window.minimizable);
  if (cmd == "is_closable") return flag(gtk_window_get_deletable(window_));
  if (cmd == "is_visible") return flag(gtk_widget_get_visible(widget));
  if (cmd == "is_enabled") return flag(gtk_widget_get_sensitive(widget));
  if (cmd == "is_always_on_top") return flag(state & GDK_WINDOW_STATE_ABOVE);
  if (cmd == "internal_toggle_maximize") {
    // On a window that is not resizable the toggle does nothing, yet it still answers null.
    if (gtk_window_get_resizable(window_)) {
      if (gtk_window_is_maximized(window_)) {
        gtk_window_unmaximize(window_);
      } else {
        gtk_window_maximize(window_);
      }
    }
    return call.respond(std::string("null"));
  }
  call.respond(core::fail(command_not_found(call.name)));
}

}  // namespace shell::gtk
