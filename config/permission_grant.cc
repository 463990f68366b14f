/*
 * Builds, once per process, the set of full built-in command names granted to the main window, and
 * checks each call against it. make_grant expands every group's command list into names of the
 * form prefix, group, "|", command; permission_grant caches the result in a function-local static.
 * check_builtin_call requires a local page, the exact window label and a listed name.
 * split_builtin_name takes such a name apart again.
 */
#include "config/permission_grant.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

namespace config {

namespace {

// The default permission sets of the shell's core groups and of its four plugins.
const std::pair<std::string_view, std::vector<std::string_view>> kGranted[] = {
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "shell_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
      "text"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position", "inner_size",
      "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
      "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
      "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor", "theme",
      "title"}},
    {"dialog", {"ask", "confirm", "message", "open", "save"}},
    {"fs",
     {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
      "read_text_file_lines_next", "scope-app-index", "scope-app-recursive"}},
    {"process", {"exit", "restart"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
};

// Each pair yields one name per command, e.g. group "fs" and command "read_file" give
// "plugin:fs|read_file"; "new" under "image" and "new" under "tray" stay distinct names because
// the group is part of the name.
PermissionGrant make_grant() {
  PermissionGrant grant;
  for (const auto& [group, commands] : kGranted) {
    for (auto command : commands) grant.allowed.insert(fmt::format("{}{}|{}", kBuiltinPrefix, group, command));
  }
  return grant;
}

}  // namespace

const PermissionGrant& permission_grant() {
  // Built on the first call (the language makes this initialisation thread-safe); every later call
  // returns the same object.
  static const PermissionGrant grant = make_grant();
  return grant;
}

// Kept separate so other callers can refuse a command with the same text check_builtin_call uses.
std::string not_allowed_by_acl(std::string_view name) { return fmt::format("Command {} not allowed by ACL", name); }

core::Status check_builtin_call(const PermissionGrant& grant, std::string_view name, const Caller& caller) {
  // All three conditions must hold. The label is compared for equality with window_pattern, not
  // matched as a pattern, so "main" passes and "main2" does not. contains takes the string_view
  // without building a string because the set compares with std::less<>.
  if (!caller.local_page || caller.window_label != grant.window_pattern || !grant.allowed.contains(name)) {
    return core::fail(not_allowed_by_acl(name));
  }
  return {};
}

bool split_builtin_name(std::string_view name, std::string_view& group, std::string_view& command) {
  // On false, group and command are left untouched.
  if (!name.starts_with(kBuiltinPrefix)) return false;
  std::string_view rest = name.substr(kBuiltinPrefix.size());
  // The first bar splits: "plugin:a|b|c" gives group "a" and command "b|c". Both views point into
  // name and live only as long as its storage.
  size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  group = rest.substr(0, bar);
  command = rest.substr(bar + 1);
  return true;
}

}  // namespace config
