#pragma once
// The configuration the application carries: identity, version, the main window, where the
// front end comes from, the local-file scope and the plugin options. Fixed at build time.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/embedded_assets.h"
#include "config/permission_grant.h"

namespace config {

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;  // pre-release label; a version with one is lower than the plain version
};

struct WindowConfig {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";
  std::string title;
  double width = 1200, height = 800;
  double min_width = 400, min_height = 300;
  std::optional<double> max_width, max_height, x, y;
  bool center = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, hidden_title = false, visible = true, focus = true, focusable = true;
  bool fullscreen = false, maximized = false, transparent = false, shadow = true;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool content_protected = false, skip_taskbar = false, accept_first_mouse = false;
  bool drag_drop_enabled = true, zoom_hotkeys_enabled = false, allow_link_preview = true;
  bool incognito = false, javascript_disabled = false, devtools = false;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of the minisign public-key text
  std::string windows_install_mode = "passive";
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  SemVer semver;
  std::string identifier;
  std::string description;
  std::string authors;
  WindowConfig main_window;
  std::string dev_url;              // named for development; pages still come from the table
  std::string frontend_dist;        // where the build took the front end from
  std::vector<std::string> asset_scope;  // local-file scheme patterns
  bool fs_require_literal_leading_dot = false;
  UpdaterConfig updater;
  std::string maker_web_domain;     // host of the payment return page
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string version_text;
  std::string description;
  std::string authors;
};

// Everything the shell is built from, made once before the event loop starts.
struct AppContext {
  AppConfig config;
  PackageInfo package;
  std::vector<uint8_t> default_window_icon;  // 32 x 32 RGBA
  const AssetTable* assets = nullptr;
  const PermissionGrant* grant = nullptr;
};

AppContext build_app_context(const AssetTable& assets);

std::optional<SemVer> parse_semver(std::string_view text);
// Negative, zero or positive like a three-way comparison.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace config
