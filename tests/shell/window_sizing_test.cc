/*
 * Tests the main window sizing: reading width and height percents from JSON settings text, finding
 * and choosing settings files, applying environment overrides with clamping, and computing the
 * target size, position and log line. The last test runs the whole step against a recording shell.
 * Table tests wrap each case in SCOPED_TRACE so a failure names its input.
 */
#include "app/window_sizing.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/support/temp_home.h"

namespace {

using app::WindowPercent;
using testing_support::write_file;

TEST(ReadWindowPercent, TakesTheWindowSectionOrTheRoot) {
  struct Case {
    const char* text;
    std::optional<std::pair<float, float>> expected;
  };
  // A missing or non-numeric key reads as 100. A window value that is not an object also gives 100
  // and does not fall back to the root keys. Only text that fails to parse gives no result.
  const Case cases[] = {
      {R"({"window":{"widthPercent":90,"heightPercent":85}})", std::pair{90.0f, 85.0f}},
      {R"({"widthPercent":70})", std::pair{70.0f, 100.0f}},                       // no window key: the root
      {R"({"other":{"widthPercent":50}})", std::pair{100.0f, 100.0f}},          // valid JSON, no keys
      {R"({"window":{"widthPercent":"90","heightPercent":60.5}})", std::pair{100.0f, 60.5f}},  // text is not a number
      {R"({"window":5,"widthPercent":70})", std::pair{100.0f, 100.0f}},        // window present but not an object
      {R"({"window":{"widthPercent":-5,"heightPercent":1e3}})", std::pair{-5.0f, 1000.0f}},  // clamping comes later
      {R"([1,2])", std::pair{100.0f, 100.0f}},
      {R"({"window":{}} x)", std::nullopt},                                       // trailing characters
      {"{not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = app::read_window_percent(c.text);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    // Sizes are compared only when both sides have a value, since the ASSERT above already matched
    // presence.
    if (got) {
      EXPECT_FLOAT_EQ(got->width, c.expected->first);
      EXPECT_FLOAT_EQ(got->height, c.expected->second);
    }
  }
}

TEST(WindowSettingsFiles, MacFolderFirstThenXdgAndFirstValidFileWins) {
  testing_support::TempHome home;
  auto candidates = app::window_settings_candidates(home.home().c_str(), nullptr);
  // The order is the mac folder before the XDG folder, and appConfig.json before
  // window-config.json within each folder.
  ASSERT_EQ(candidates.size(), 4u);
  auto mac = home.home() / "Library" / "Application Support" / "com.plotwick.dev";
  auto xdg = home.home() / ".config" / "com.plotwick.dev";
  EXPECT_EQ(candidates[0], mac / "appConfig.json");
  EXPECT_EQ(candidates[1], mac / "window-config.json");
  EXPECT_EQ(candidates[2], xdg / "appConfig.json");
  EXPECT_EQ(candidates[3], xdg / "window-config.json");
  EXPECT_EQ(app::window_settings_candidates(home.home().c_str(), "/custom/xdg")[2],
            std::filesystem::path("/custom/xdg/com.plotwick.dev/appConfig.json"));
  // With no home there is no candidate at all, even though the XDG argument is also null.
  EXPECT_TRUE(app::window_settings_candidates(nullptr, nullptr).empty());

  // Nothing on disk: the built-in defaults.
  auto none = app::window_percent_from_files(candidates);
  // With no file readable, the result is the built-in default of 90 x 85 rather than the 100 x 100
  // of an empty settings object.
  EXPECT_FLOAT_EQ(none.width, 90.0f);
  EXPECT_FLOAT_EQ(none.height, 85.0f);

  // Only the XDG file: it is used.
  write_file(xdg / "window-config.json", R"({"window":{"widthPercent":40,"heightPercent":45}})");
  EXPECT_FLOAT_EQ(app::window_percent_from_files(candidates).width, 40.0f);

  // Invalid appConfig.json is skipped for window-config.json in the same folder.
  write_file(mac / "appConfig.json", "{broken");
  write_file(mac / "window-config.json", R"({"window":{"widthPercent":50,"heightPercent":60}})");
  auto second = app::window_percent_from_files(candidates);
  EXPECT_FLOAT_EQ(second.width, 50.0f);
  EXPECT_FLOAT_EQ(second.height, 60.0f);

  // A valid appConfig.json without the keys gives 100 x 100 and stops the search.
  write_file(mac / "appConfig.json", R"({"theme":"dark"})");
  auto first = app::window_percent_from_files(candidates);
  EXPECT_FLOAT_EQ(first.width, 100.0f);
  EXPECT_FLOAT_EQ(first.height, 100.0f);

  // A file that is not UTF-8 text is skipped.
  write_file(mac / "appConfig.json", std::string("{\"widthPercent\":\xff}"));
  // The non-UTF-8 appConfig.json is skipped like the broken one, so the mac window-config.json
  // written earlier wins again with width 50.
  EXPECT_FLOAT_EQ(app::window_percent_from_files(candidates).width, 50.0f);
}

TEST(WindowOverrides, ParseWholeValuesThenClamp) {
  struct Case {
    const char* width;
    const char* height;
    float want_w, want_h;
  };
  // "+60" parses while "75 " does not. Values below 1 clamp to 1 and values above 100 clamp to
  // 100. Null and empty strings keep the incoming default.
  const Case cases[] = {
      {nullptr, nullptr, 90.0f, 85.0f},
      {"75.5", nullptr, 75.5f, 85.0f},
      {"abc", "60", 90.0f, 60.0f},        // not a number: ignored
      {"75 ", "+60", 90.0f, 60.0f},       // the whole value must parse
      {"0", "-5", 1.0f, 1.0f},
      {"150", "1e9", 100.0f, 100.0f},
      {"", "", 90.0f, 85.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.width ? c.width : "-") + " / " + (c.height ? c.height : "-"));
    auto p = app::apply_overrides_and_clamp(app::kDefaultWindowPercent, c.width, c.height);
    EXPECT_FLOAT_EQ(p.width, c.want_w);
    EXPECT_FLOAT_EQ(p.height, c.want_h);
  }
  // NaN parses as a number and passes through the clamp unchanged.
  auto nan = app::apply_overrides_and_clamp(app::kDefaultWindowPercent, "NaN", nullptr);
  EXPECT_TRUE(std::isnan(nan.width));
}

TEST(WindowPlacement, TargetPositionAndLogLine) {
  struct Case {
    shell::DisplayInfo display;
    WindowPercent percent;
    uint32_t w, h;
    double x;
    const char* line;
  };
  // Pixel sizes are divided by the scale factor. For 3024 at 2.0 that is 1512, and 90% of it is
  // 1360.8, which truncates to 1360. The x position is (1512 - 1360) / 2 = 76. The log shows 75.5%
  // as 75%.
  const Case cases[] = {
      {{3024, 1964, 2.0}, {90, 85}, 1360, 834, 76, "[Window] monitor: 1512x982, sf: 2.00, target: 1360x834 (90%x85%)"},
      {{1920, 1080, 1.0}, {75.5f, 100}, 1449, 1080, 235.5,
       "[Window] monitor: 1920x1080, sf: 1.00, target: 1449x1080 (75%x100%)"},
      {{1600, 1000, 1.0}, {100, 1}, 1600, 10, 0, "[Window] monitor: 1600x1000, sf: 1.00, target: 1600x10 (100%x1%)"},
      {{2880, 1800, 1.5}, {std::nanf(""), 50}, 0, 600, 960,
       "[Window] monitor: 1920x1200, sf: 1.50, target: 0x600 (0%x50%)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto p = app::compute_window_placement(c.display, c.percent);
    EXPECT_EQ(p.target_width, c.w);
    EXPECT_EQ(p.target_height, c.h);
    EXPECT_DOUBLE_EQ(p.x, c.x);
    EXPECT_EQ(p.log_line, c.line);
  }
}

// A shell that records the window operations of the sizing step.
class RecordingShell : public shell::Shell {
 public:
  std::optional<shell::DisplayInfo> display;
  bool window = true;
  std::vector<std::string> calls;

  void emit(std::string_view, const std::string&) override {}
  std::optional<shell::DisplayInfo> primary_display() override { return display; }
  // Only the window labelled "main" exists, and only while the window flag is set.
  bool has_window(std::string_view label) override { return window && label == "main"; }
  void set_window_size(std::string_view label, double w, double h) override {
    calls.push_back(fmt::format("size {} {}x{}", label, w, h));
  }
  void set_window_position(std::string_view label, double x, double y) override {
    calls.push_back(fmt::format("move {} {},{}", label, x, y));
  }
};

TEST(SizeMainWindow, ResizesAndPlacesOnlyWithDisplayAndWindow) {
  testing_support::TempHome home;
  ::unsetenv(app::kWidthPercentVar);
  ::setenv(app::kHeightPercentVar, "50", 1);
  RecordingShell shell;
  app::size_main_window(shell);  // no display: nothing happens
  EXPECT_TRUE(shell.calls.empty());

  shell.display = shell::DisplayInfo{3024, 1964, 2.0};
  shell.window = false;
  // Having a display is not enough: without the main window, neither size nor position is set.
  app::size_main_window(shell);
  EXPECT_TRUE(shell.calls.empty());

  shell.window = true;
  testing::internal::CaptureStderr();
  app::size_main_window(shell);
  std::string err = testing::internal::GetCapturedStderr();
  ::unsetenv(app::kHeightPercentVar);
  // The width is the default 90 because its variable is unset. The height comes from the variable:
  // 50% of the logical 982 is 491.
  EXPECT_EQ(err, "[Window] monitor: 1512x982, sf: 2.00, target: 1360x491 (90%x50%)\n");
  // The size is set before the move, and the window is placed at y 0.
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"size main 1360x491", "move main 76,0"}));
}

}  // namespace
