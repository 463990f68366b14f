/*
 * Works out the main window's size and position at start-up. Settings files are tried in a fixed
 * order for a width and height percentage. Environment variables then override either value, the
 * pair is clamped to 1..100, and the primary display's logical size is scaled by it.
 * size_main_window strings these steps together and only changes the window when a display and a
 * window named "main" both exist.
 */
#include "app/window_sizing.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>

#include "core/files.h"
#include "core/json_read.h"
#include "core/json_write.h"

namespace app {

namespace {

// A missing key, a non-number, or a section that is not an object gives 100. A file holding only
// one of the two keys therefore leaves the other at full size, not at the built-in default.
float percent_member(const core::json& section, const char* key) {
  if (section.is_object()) {
    auto it = section.find(key);
    if (it != section.end() && it->is_number()) return static_cast<float>(it->get<double>());
  }
  return 100.0f;
}

// A whole value as a 32-bit float: optional sign, decimal or exponent form, inf, nan.
std::optional<float> parse_float(const char* value) {
  if (!value) return std::nullopt;
  std::string_view text(value);
  // A single leading plus is dropped because from_chars refuses one. "+-5" and "++5" keep both
  // signs and then fail to parse, and a lone "+" is kept and fails too.
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  float out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, std::chars_format::general);
  // The whole text must be consumed, so "50%" or "50 " is refused. A text holding a parenthesis is
  // refused as well, which rules out the nan(...) form.
  if (end != text.data() + text.size() || text.find('(') != std::string_view::npos) return std::nullopt;
  // On out-of-range, from_chars leaves out untouched, so strtod supplies the rounded value: "1e50"
  // becomes infinity, which the clamp later turns into 100.
  if (ec == std::errc::result_out_of_range) {
    // Rounds to infinity or zero like any other float parse would.
    double wide = std::strtod(std::string(text).c_str(), nullptr);
    return static_cast<float>(wide);
  }
  if (ec != std::errc()) return std::nullopt;
  return out;
}

float clamp_percent(float p) {
  // NaN passes through unclamped; saturate_u32 then makes it a zero size and truncate_whole logs
  // it as 0.
  if (std::isnan(p)) return p;
  return p < 1.0f ? 1.0f : (p > 100.0f ? 100.0f : p);
}

uint32_t saturate_u32(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  // Values past the 32-bit range, infinity included, saturate instead of overflowing the cast.
  if (v >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

int64_t truncate_whole(float v) {
  if (std::isnan(v)) return 0;
  return static_cast<int64_t>(std::trunc(v));
}

}  // namespace

std::optional<WindowPercent> read_window_percent(std::string_view text) {
  auto parsed = core::parse_json(text);
  if (!parsed) return std::nullopt;
  const core::json& root = *parsed;
  const core::json* section = &root;
  // When the root has a "window" member, that member is read; otherwise the root itself is. Valid
  // JSON without either key still yields 100 by 100.
  if (root.is_object()) {
    auto it = root.find("window");
    if (it != root.end()) section = &*it;
  }
  return WindowPercent{percent_member(*section, "widthPercent"), percent_member(*section, "heightPercent")};
}

std::vector<std::filesystem::path> window_settings_candidates(const char* home, const char* xdg_config_home) {
  std::vector<std::filesystem::path> folders;
  // The macOS folder is listed whenever HOME is set, on any system; a file that is not there is
  // simply skipped later.
  if (home && *home) folders.push_back(std::filesystem::path(home) / "Library" / "Application Support" / "com.plotwick.dev");
  if (xdg_config_home && *xdg_config_home) {
    folders.push_back(std::filesystem::path(xdg_config_home) / "com.plotwick.dev");
  } else if (home && *home) {
    folders.push_back(std::filesystem::path(home) / ".config" / "com.plotwick.dev");
  }
  std::vector<std::filesystem::path> out;
  for (const auto& folder : folders) {
    out.push_back(folder / "appConfig.json");
    out.push_back(folder / "window-config.json");
  }
  return out;
}

WindowPercent window_percent_from_files(const std::vector<std::filesystem::path>& candidates) {
  for (const auto& path : candidates) {
    // Missing or unreadable files and text that is not valid JSON fall through to the next
    // candidate. The first valid JSON document wins even if it lacks both keys.
    if (!core::path_status_readable(path)) continue;
    auto text = core::read_text_file(path);
    if (!text) continue;
    if (auto pair = read_window_percent(*text)) return *pair;
  }
  return kDefaultWindowPercent;
}

WindowPercent apply_overrides_and_clamp(WindowPercent percent, const char* width_value, const char* height_value) {
  if (auto w = parse_float(width_value)) percent.width = *w;
  if (auto h = parse_float(height_value)) percent.height = *h;
  return WindowPercent{clamp_percent(percent.width), clamp_percent(percent.height)};
}

WindowPlacement compute_window_placement(const shell::DisplayInfo& display, WindowPercent percent) {
  WindowPlacement p{};
  // Example: a 3840x2160 display at scale 2.0 is 1920x1080 logical. At 90% by 85% the target is
  // 1728x918, and x is (1920-1728)/2 = 96.
  p.logical_width = static_cast<double>(display.width) / display.scale_factor;
  p.logical_height = static_cast<double>(display.height) / display.scale_factor;
  p.target_width = saturate_u32(p.logical_width * static_cast<double>(percent.width) / 100.0);
  p.target_height = saturate_u32(p.logical_height * static_cast<double>(percent.height) / 100.0);
  p.x = std::max((p.logical_width - static_cast<double>(p.target_width)) * 0.5, 0.0);
  p.log_line = fmt::format("[Window] monitor: {:.0f}x{:.0f}, sf: {:.2f}, target: {}x{} ({}%x{}%)", p.logical_width,
                           p.logical_height, display.scale_factor, p.target_width, p.target_height,
                           truncate_whole(percent.width), truncate_whole(percent.height));
  return p;
}

void size_main_window(shell::Shell& shell) {
  auto display = shell.primary_display();
  if (!display) return;
  auto candidates = window_settings_candidates(std::getenv("HOME"), std::getenv("XDG_CONFIG_HOME"));
  WindowPercent percent = apply_overrides_and_clamp(window_percent_from_files(candidates),
                                                    std::getenv(kWidthPercentVar), std::getenv(kHeightPercentVar));
  WindowPlacement placement = compute_window_placement(*display, percent);
  // The environment is read and the placement computed before this check, but nothing is logged or
  // changed when no window is called "main".
  if (!shell.has_window("main")) return;
  std::cerr << placement.log_line << '\n' << std::flush;
  shell.set_window_size("main", placement.target_width, placement.target_height);
  shell.set_window_position("main", placement.x, 0);
}

}  // namespace app
