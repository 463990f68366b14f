// Settings discovery for the world-setting completions: which file wins, how each value falls
// back to the environment and the defaults, and which files are refused.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "assistant/api_settings.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using assistant::SettingsPlaces;
using testing_support::write_file;

// The fixture saves and unsets each of these environment variables so the host's values cannot
// reach the loader; TearDown restores them.
const char* kVariables[] = {"ANTHROPIC_API_KEY", "CLAUDE_API_KEY", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_BASE_URL",
                            "ANTHROPIC_MODEL"};

class ApiSettingsTest : public testing_support::HomeTest {
 protected:
  // Each variable's earlier value, or nullopt when it was unset.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  // Lines passed to the loader's log callback. load clears them on each call.
  std::vector<std::string> log_;
  SettingsPlaces places_;

  void SetUp() override {
    for (const char* name : kVariables) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(name);
    }
    places_.home = home_.home();
    // The executable's directory is where the walk up for a settings file begins.
    places_.executable = home_.home() / "opt/app/bin/tandrel";
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  // The three candidate places, each under the temporary home.
  fs::path data_root_file() { return home_.home() / "Documents/Tandrel/global_settings.json"; }
  fs::path beside_exe() { return home_.home() / "opt/app/bin/global_settings.json"; }
  fs::path claude_file() { return home_.home() / ".claude/settings.json"; }

  // Writes the file with mode 0600, because group- or other-writable files are refused. Both
  // timestamps are then set so the test controls which file is newest, down to the nanosecond.
  void put(const fs::path& path, const std::string& text, time_t seconds, long nanos = 0) {
    write_file(path, text);
    ::chmod(path.c_str(), 0600);
    timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  // Runs the loader with a callback that records every log line in log_.
  core::Result<assistant::ApiConfig> load() {
    log_.clear();
    return assistant::load_api_config(places_, [&](const std::string& line) { log_.push_back(line); });
  }
};

TEST_F(ApiSettingsTest, TheNewestUsableFileWinsAndTiesGoByPlace) {
  // With mtimes of 1000, 3000 and 2000, the file beside the executable is newest and wins. Its
  // lower-case key names are accepted, and the base URL falls back to its default.
  put(data_root_file(), R"({"env": {"ANTHROPIC_AUTH_TOKEN": "root-token"}})", 1000);
  put(beside_exe(), R"({"env": {"anthropic_api_key": "exe-token", "ANTHROPIC_MODEL": "m-exe"}})", 3000);
  put(claude_file(), R"({"env": {"anthropic_auth_token": "home-token"}})", 2000);
  auto config = load();
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->api_key, "exe-token");
  EXPECT_EQ(config->model, "m-exe");
  EXPECT_EQ(config->base_url, "https://api.anthropic.com");
  EXPECT_EQ(config->source, beside_exe().string());
  EXPECT_EQ(log_, std::vector<std::string>{"[config] loaded from " + beside_exe().string() + " (newest mtime)"});

  // Equal times: the data root's file first, then the one beside the executable, then home.
  put(data_root_file(), R"({"env": {"ANTHROPIC_AUTH_TOKEN": "root-token"}})", 5000, 7);
  put(beside_exe(), R"({"env": {"anthropic_api_key": "exe-token"}})", 5000, 7);
  put(claude_file(), R"({"env": {"anthropic_auth_token": "home-token"}})", 5000, 7);
  // At equal times, the data root's file wins.
  EXPECT_EQ(load()->api_key, "root-token");
  // Nanoseconds count.
  put(claude_file(), R"({"env": {"anthropic_auth_token": "home-token"}})", 5000, 8);
  // 8 ns is newer than 7 ns, so the home file now wins.
  EXPECT_EQ(load()->api_key, "home-token");
}

TEST_F(ApiSettingsTest, RefusedFilesAreSkippedAndAnOlderOneIsChosen) {
  struct Case {
    const char* name;
    std::string text;
    mode_t mode = 0600;
  };
  // Each refused text goes into the data root's file at time 9000, newer than the home file at
  // 1000. A refusal must make the loader take that older file instead.
  const Case refused[] = {
      {"model twice, two forms", R"({"env": {"anthropic_model": "a", "ANTHROPIC_MODEL": "b"}})"},
      {"key twice, one null", R"({"env": {"anthropic_api_key": null, "ANTHROPIC_API_KEY": "x"}})"},
      {"env twice", R"({"env": {}, "env": {}})"},
      {"number", R"({"env": {"anthropic_api_key": 5}})"},
      {"object value", R"({"env": {"anthropic_base_url": {}}})"},
      {"env not an object", R"({"env": "x"})"},
      {"trailing text", R"({"env": {}} x)"},
      {"not JSON", "{"},
      {"not UTF-8", "{\"env\": {\"anthropic_api_key\": \"\xff\"}}"},
      {"writable by others", R"({"env": {"anthropic_api_key": "planted"}})", 0666},
      {"writable by group", R"({"env": {"anthropic_api_key": "planted"}})", 0620},
  };
  put(claude_file(), R"({"env": {"anthropic_auth_token": "older"}})", 1000);
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    put(data_root_file(), c.text, 9000);
    ::chmod(data_root_file().c_str(), c.mode);
    auto config = load();
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->api_key, "older");
    EXPECT_EQ(config->source, claude_file().string());
  }
  // Unknown keys, mixed-case keys and a null env are fine.
  put(data_root_file(), R"({"other": 1, "env": {"Anthropic_Api_Key": "mixed", "ANTHROPIC_BASE_URL": "http://b", "anthropic_model": "m", "anthropic_auth_token": "t"}})", 9000);
  auto config = load();
  // An api key given in the file wins over the token (see the empty-key case below). The result
  // "t" therefore shows that the mixed-case spelling was not read as that key.
  EXPECT_EQ(config->api_key, "t");
  EXPECT_EQ(config->base_url, "http://b");
  EXPECT_EQ(config->model, "m");
}

TEST_F(ApiSettingsTest, EachValueFallsBackOnItsOwn) {
  // The newest file has no env block: older files are not consulted.
  put(claude_file(), R"({"env": {"anthropic_api_key": "older"}})", 1000);
  // The newest file has a null env. The key and model come from the environment, yet the file is
  // still reported as the source.
  put(data_root_file(), R"({"env": null})", 2000);
  ::setenv("CLAUDE_API_KEY", "from-env", 1);
  ::setenv("ANTHROPIC_MODEL", "env-model", 1);
  auto config = load();
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->api_key, "from-env");
  EXPECT_EQ(config->model, "env-model");
  EXPECT_EQ(config->source, data_root_file().string());

  // An empty key in the file still counts as given.
  put(data_root_file(), R"({"env": {"anthropic_api_key": "", "anthropic_auth_token": "t", "anthropic_default_sonnet_model": "sonnet"}})", 3000);
  config = load();
  EXPECT_EQ(config->api_key, "");
  EXPECT_EQ(config->model, "sonnet");
}

TEST_F(ApiSettingsTest, NoFileAnywhere) {
  // With no file and no variable, the load fails with a fixed message and log line. A single
  // CLAUDE_API_KEY then suffices, with the default URL, the default model and a fixed source text.
  auto config = load();
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error(),
            "未找到 API Key。请配置 global_settings.json（~/Documents/Tandrel/global_settings.json）中的 "
            "ANTHROPIC_AUTH_TOKEN");
  EXPECT_EQ(log_, std::vector<std::string>{"[config] no config file found in any location"});
  ::setenv("CLAUDE_API_KEY", "k", 1);
  config = load();
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->api_key, "k");
  EXPECT_EQ(config->base_url, "https://api.anthropic.com");
  EXPECT_EQ(config->model, "claude-sonnet-4-20250514");
  EXPECT_EQ(config->source, "未找到配置文件");
}

TEST_F(ApiSettingsTest, TheWalkUpFromTheExecutableTakesTheFirstUsableFile) {
  // The unreadable file beside the executable is skipped, and the first usable file one directory
  // up wins. A file higher still is ignored even though it is newer.
  put(beside_exe(), "not json", 1000);
  put(home_.home() / "opt/global_settings.json", R"({"env": {"anthropic_api_key": "two-up"}})", 1000);
  put(home_.home() / "global_settings.json", R"({"env": {"anthropic_api_key": "higher"}})", 5000);
  auto config = load();
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->api_key, "two-up");
}

TEST_F(ApiSettingsTest, AByteOrderMarkIsReadThroughAndASkippedFileIsNamedWithItsReason) {
  // The leading byte-order mark is skipped before parsing.
  put(data_root_file(), "\xEF\xBB\xBF" R"({"env": {"ANTHROPIC_AUTH_TOKEN": "bom-token"}})", 1000);
  auto config = load();
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->api_key, "bom-token");

  const std::string missing =
      "未找到 API Key。请配置 global_settings.json（~/Documents/Tandrel/global_settings.json）中的 "
      "ANTHROPIC_AUTH_TOKEN";
  struct Case {
    const char* name;
    std::string text;
    std::string reason;  // the start of it
  } cases[] = {
      {"not an object", "[1]", "顶层不是 JSON 对象"},
      {"lone surrogate", R"({"env": {"ANTHROPIC_AUTH_TOKEN": "\ud800"}})", "不是有效的 JSON: "},
      {"too deep", std::string(200, '[') + std::string(200, ']'), "不是有效的 JSON: recursion limit exceeded"},
      {"env not an object", R"({"env": 1})", "env 不是 JSON 对象"},
      {"a value twice", R"({"env": {"anthropic_model": "a", "ANTHROPIC_MODEL": "b"}})",
       "env 中 ANTHROPIC_MODEL 出现了不止一次"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(data_root_file(), c.text, 1000);
    auto refused = load();
    ASSERT_FALSE(refused.has_value());
    const std::string note = "\n已跳过 " + data_root_file().string() + "：" + c.reason;
    // Only the prefix is compared, since a reason may go on with parser detail. The error is the
    // missing-key message plus a note naming the skipped file.
    EXPECT_EQ(refused.error().substr(0, missing.size() + note.size()), missing + note);
    const std::string line = "[config] skipped " + data_root_file().string() + ": " + c.reason;
    EXPECT_EQ(log_.front().substr(0, line.size()), line);
  }
  // A file open to other users is named too.
  put(data_root_file(), R"({"env": {"ANTHROPIC_AUTH_TOKEN": "planted"}})", 1000);
  ::chmod(data_root_file().c_str(), 0666);
  // A file open to other users gets a fixed reason in place of parser detail.
  EXPECT_EQ(load().error(), missing + "\n已跳过 " + data_root_file().string() + "：其他用户可以修改这个文件，为保护 API Key 没有读取");
}

}  // namespace
