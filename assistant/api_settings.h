#pragma once
// Where the one-shot world-setting completions find their service settings when the front end
// did not pass them: the newest of three settings files, then the environment, then defaults.
#include <filesystem>
#include <optional>
#include <string>

#include <sys/stat.h>

#include "assistant/api_config.h"
#include "assistant/outline_context.h"
#include "core/result.h"

namespace assistant {

// The env block of a settings file; each field under its lower- or upper-case key.
struct ClaudeEnv {
  std::optional<std::string> anthropic_api_key;
  std::optional<std::string> anthropic_auth_token;
  std::optional<std::string> anthropic_base_url;
  std::optional<std::string> anthropic_model;
  std::optional<std::string> anthropic_default_sonnet_model;
};

struct SettingsCandidate {
  std::optional<ClaudeEnv> env;  // nothing when the file has no env block
  timespec modified{};
  std::string path;
};

// A usable settings file, or nothing: missing, unreadable, not UTF-8, malformed, a field given
// twice, or open to other users (not owned by this user or root, or writable by group/others).
// A UTF-8 byte order mark at the start is read through.
std::optional<SettingsCandidate> read_claude_settings(const std::filesystem::path& path);

// The same, with why a file that exists was passed over (for the author, in Chinese); the
// error is empty when there is no file at that place.
core::Result<SettingsCandidate> read_settings_file(const std::filesystem::path& path);

// The places searched; the defaults come from HOME (else the user database) and the running
// executable. Tests pass their own.
struct SettingsPlaces {
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> executable;
};
SettingsPlaces default_settings_places();

inline constexpr const char* kDefaultAnthropicBase = "https://api.anthropic.com";
inline constexpr const char* kDefaultModel = "claude-sonnet-4-20250514";

// The token, base address and model with the file they came from ("未找到配置文件" for none);
// the billing identifiers are left to the caller. Each settings file passed over is logged
// with its reason, and named in the error when no token is found.
core::Result<ApiConfig> load_api_config(const SettingsPlaces& places, const DebugSink& debug);

}  // namespace assistant
