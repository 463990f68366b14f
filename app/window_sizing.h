#pragma once
// The last step of start-up: the main window resized to a share of the primary display and
// placed at its top edge, horizontally centred. Nothing here can fail start-up.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace app {

struct WindowPercent {
  float width;
  float height;
};

inline constexpr WindowPercent kDefaultWindowPercent{90.0f, 85.0f};
inline constexpr const char* kWidthPercentVar = "TANDREL_WINDOW_WIDTH_PERCENT";
inline constexpr const char* kHeightPercentVar = "TANDREL_WINDOW_HEIGHT_PERCENT";

// The pair of a settings text, or nothing when it is not one valid JSON document.
std::optional<WindowPercent> read_window_percent(std::string_view text);

// The settings files in the order they are tried: the macOS support folder first, then the
// XDG configuration folder ($XDG_CONFIG_HOME, else ~/.config); appConfig.json before
// window-config.json in each.
std::vector<std::filesystem::path> window_settings_candidates(const char* home, const char* xdg_config_home);

// The pair of the first candidate that yields one, else the built-in defaults.
WindowPercent window_percent_from_files(const std::vector<std::filesystem::path>& candidates);

// The environment overrides (values parsed whole as 32-bit floats), then clamping to 1..100.
WindowPercent apply_overrides_and_clamp(WindowPercent percent, const char* width_value, const char* height_value);

struct WindowPlacement {
  double logical_width, logical_height;
  uint32_t target_width, target_height;
  double x;  // the y position is always 0
  std::string log_line;  // without its line break
};

WindowPlacement compute_window_placement(const shell::DisplayInfo& display, WindowPercent percent);

// Reads the files and the environment, then resizes and places the window "main".
void size_main_window(shell::Shell& shell);

}  // namespace app
