/*
 * Finds the service token, base address and model by reading settings files from up to three kinds
 * of places, choosing the newest by modification time, then falling back to environment variables
 * and built-in defaults. read_settings_file stats a path, checks its owner and write permissions,
 * parses it as strict JSON and keeps only the env block, which read_env maps key by key through
 * the kEnvFields table onto ClaudeEnv fields. load_api_config gathers candidates from
 * SettingsPlaces, logs each file passed over through the debug sink, sorts by newest modification
 * time, and then resolves each setting on its own.
 */
#include "assistant/api_settings.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "core/files.h"
#include "core/jnode.h"

namespace assistant {

namespace fs = std::filesystem;

namespace {

// One recognised env key: the two spellings it may appear under, and the ClaudeEnv field it fills
// through a pointer to member.
struct EnvField {
  const char* lower;
  const char* upper;
  std::optional<std::string> ClaudeEnv::*member;
};

constexpr EnvField kEnvFields[] = {
    {"anthropic_api_key", "ANTHROPIC_API_KEY", &ClaudeEnv::anthropic_api_key},
    {"anthropic_auth_token", "ANTHROPIC_AUTH_TOKEN", &ClaudeEnv::anthropic_auth_token},
    {"anthropic_base_url", "ANTHROPIC_BASE_URL", &ClaudeEnv::anthropic_base_url},
    {"anthropic_model", "ANTHROPIC_MODEL", &ClaudeEnv::anthropic_model},
    {"anthropic_default_sonnet_model", "ANTHROPIC_DEFAULT_SONNET_MODEL", &ClaudeEnv::anthropic_default_sonnet_model},
};

// The env block: every recognised key at most once (under either form), each a text or null;
// else why not.
core::Result<ClaudeEnv> read_env(const core::JNode& node) {
  if (node.kind != core::JNode::Kind::Object) return core::fail("env 不是 JSON 对象");
  ClaudeEnv env;
  // Indexed like kEnvFields, so a key given once in lower case and once in upper case counts as
  // given twice and fails.
  bool seen[std::size(kEnvFields)] = {};
  for (const auto& [key, value] : node.members) {
    for (size_t i = 0; i < std::size(kEnvFields); ++i) {
      const auto& field = kEnvFields[i];
      if (key != field.lower && key != field.upper) continue;
      if (seen[i]) return core::fail(fmt::format("env 中 {} 出现了不止一次", field.upper));
      seen[i] = true;
      // A null value is accepted and leaves the field empty, as if absent; any other kind, such as
      // a number or an object, fails the whole block.
      if (value.kind == core::JNode::Kind::String) {
        env.*field.member = value.text;
      } else if (!value.is_null()) {
        return core::fail(fmt::format("env 中 {} 不是文本", key));
      }
    }
  }
  return env;
}

// Settings hold a token: a file anyone else could have written is not trusted.
bool trusted_file(const struct stat& st) {
  // The owner must be the effective user or root, and neither group nor others may write: mode
  // 0644 passes, 0664 and 0646 fail.
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The value of a variable that is set and valid UTF-8, even empty.
std::optional<std::string> env_var(const char* name) {
  const char* value = std::getenv(name);
  // An unset or non-UTF-8 variable reads as absent, so the next source in the chain is tried; an
  // empty but valid value is kept and wins.
  if (!value || !core::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<fs::path> home_folder() {
  // An unset or empty HOME falls back to the user database entry for the real user id; the buffer
  // holds the strings getpwuid_r fills in.
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir) {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

core::Result<SettingsCandidate> read_settings_file(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // The empty error means there is no file at this place, so load_api_config neither logs nor
    // lists it; ENOTDIR covers a path whose parent is a file.
    if (errno == ENOENT || errno == ENOTDIR) return core::fail(std::string());
    return core::fail(fmt::format("无法读取: {}", core::errno_text(errno)));
  }
  if (!S_ISREG(st.st_mode)) return core::fail("不是普通文件");
  if (!trusted_file(st)) return core::fail("其他用户可以修改这个文件，为保护 API Key 没有读取");
  auto text = core::read_text_file(path);
  if (!text) return core::fail(fmt::format("无法读取: {}", text.error()));
  std::string_view json = *text;
  // Some editors start a UTF-8 file with a byte order mark.
  if (json.starts_with("\xEF\xBB\xBF")) json.remove_prefix(3);
  auto root = core::parse_strict(json);
  if (!root) return core::fail(fmt::format("不是有效的 JSON: {}", root.error()));
  if (root->kind != core::JNode::Kind::Object) return core::fail("顶层不是 JSON 对象");
  SettingsCandidate candidate;
  bool env_seen = false;
  // Keys other than env are ignored; an env given twice fails, and an env of null leaves
  // candidate.env empty.
  for (const auto& [key, value] : root->members) {
    if (key != "env") continue;
    if (env_seen) return core::fail("env 出现了不止一次");
    env_seen = true;
    if (value.is_null()) continue;
    auto env = read_env(value);
    if (!env) return core::fail(env.error());
    candidate.env = std::move(*env);
  }
  // The modification time is what decides between candidates in load_api_config.
  candidate.modified = st.st_mtim;
  candidate.path = path.string();
  return candidate;
}

std::optional<SettingsCandidate> read_claude_settings(const fs::path& path) {
  auto read = read_settings_file(path);
  if (!read) return std::nullopt;
  return std::move(*read);
}

SettingsPlaces default_settings_places() {
  SettingsPlaces places;
  places.home = home_folder();
  std::error_code ec;
  // /proc/self/exe links to the running executable; if it cannot be read, the executable place
  // stays empty and its upward search is skipped.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) places.executable = exe;
  return places;
}

core::Result<ApiConfig> load_api_config(const SettingsPlaces& places, const DebugSink& debug) {
  std::vector<SettingsCandidate> candidates;
  std::vector<std::string> skipped;  // "{path}：{reason}" for each file passed over
  // True when the place holds a usable file (taken as a candidate).
  auto consider = [&](const fs::path& path) {
    auto read = read_settings_file(path);
    if (read) {
      candidates.push_back(std::move(*read));
      return true;
    }
    if (!read.error().empty()) {
      debug(fmt::format("[config] skipped {}: {}", path.string(), read.error()));
      skipped.push_back(fmt::format("{}：{}", path.string(), read.error()));
    }
    return false;
  };
  if (places.home) consider(*places.home / "Documents" / "Tandrel" / "global_settings.json");
  if (places.executable) {
    // Walks upward from the executable's folder, stopping at the first usable
    // global_settings.json: for /opt/app/bin/tool it tries /opt/app/bin, /opt/app, /opt and /. A
    // file that exists but is refused does not stop the walk.
    for (fs::path dir = places.executable->parent_path();; dir = dir.parent_path()) {
      if (consider(dir / "global_settings.json")) break;
      // The parent of the root is the root itself, which ends the walk; an empty path ends a
      // relative one.
      if (dir == dir.parent_path() || dir.empty()) break;
    }
  }
  // Without a home folder, .claude/settings.json is read relative to the current directory.
  consider(places.home ? *places.home / ".claude" / "settings.json" : fs::path(".claude") / "settings.json");
  // Newest first by seconds, then nanoseconds; stable_sort keeps the search order on equal times,
  // so the Documents file beats the executable-side file, and both beat .claude.
  std::stable_sort(candidates.begin(), candidates.end(), [](const SettingsCandidate& a, const SettingsCandidate& b) {
    if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec > b.modified.tv_sec;
    return a.modified.tv_nsec > b.modified.tv_nsec;
  });
  const SettingsCandidate* chosen = candidates.empty() ? nullptr : &candidates.front();
  debug(chosen ? fmt::format("[config] loaded from {} (newest mtime)", chosen->path)
               : std::string("[config] no config file found in any location"));
  static const ClaudeEnv kNoEnv;
  // A chosen file without an env block acts like no file: every setting falls to the environment
  // or the default.
  const ClaudeEnv& env = chosen && chosen->env ? *chosen->env : kNoEnv;

  ApiConfig config;
  config.source = chosen ? chosen->path : std::string("未找到配置文件");
  // The file's API key, then its auth token, then the variables in the order listed; the first
  // present value wins, even an empty one.
  std::optional<std::string> token = env.anthropic_api_key;
  if (!token) token = env.anthropic_auth_token;
  for (const char* name : {"ANTHROPIC_API_KEY", "CLAUDE_API_KEY", "ANTHROPIC_AUTH_TOKEN"}) {
    if (!token) token = env_var(name);
  }
  if (!token) {
    std::string text =
        "未找到 API Key。请配置 global_settings.json（~/Documents/Tandrel/global_settings.json）中的 "
        "ANTHROPIC_AUTH_TOKEN";
    for (const auto& note : skipped) text += fmt::format("\n已跳过 {}", note);
    return core::fail(std::move(text));
  }
  config.api_key = *token;
  if (env.anthropic_base_url) {
    config.base_url = *env.anthropic_base_url;
  } else if (auto base = env_var("ANTHROPIC_BASE_URL")) {
    config.base_url = *base;
  } else {
    config.base_url = kDefaultAnthropicBase;
  }
  // The file's model, then its default sonnet model, then ANTHROPIC_MODEL, then kDefaultModel;
  // values from the file always come before the environment.
  if (env.anthropic_model) {
    config.model = *env.anthropic_model;
  } else if (env.anthropic_default_sonnet_model) {
    config.model = *env.anthropic_default_sonnet_model;
  } else if (auto model = env_var("ANTHROPIC_MODEL")) {
    config.model = *model;
  } else {
    config.model = kDefaultModel;
  }
  return config;
}

}  // namespace assistant
