/*
 * Builds the environment of terminal sessions from two sources: an allow-list filter over the
 * process's own environment, and the env block of a settings file whose names must pass
 * overlay_name_allowed. It also reads HOME for other callers, either as possibly empty text or
 * together with the system's error text for an unset or non-UTF-8 value.
 */
#include "terminals/env.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "core/files.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "terminals/text_file.h"

extern char** environ;

namespace terminals {

namespace fs = std::filesystem;

namespace {

// A letter or underscore first, then letters, digits or underscores: "_A1" passes, while "1X",
// "A-B" and "" fail.
bool is_identifier(std::string_view name) {
  if (name.empty()) return false;
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!alpha(name[0])) return false;
  for (char c : name) {
    if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

// A value read from the environment as the system's texts describe it: the bytes in quotes,
// with anything that is not printable ASCII as \x escapes.
std::string debug_text(std::string_view bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      // Each other byte becomes two upper-case hex digits; for example 0xC3 gives c >> 4 = 12
      // ('C') and c & 15 = 3, so "\xC3".
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out + "\"";
}

}  // namespace

std::string home_or_empty() {
  const char* home = std::getenv("HOME");
  // A non-UTF-8 HOME is treated like an unset one.
  return home && core::is_valid_utf8(home) ? home : "";
}

HomeLookup home_variable() {
  const char* home = std::getenv("HOME");
  if (!home) return {std::nullopt, "environment variable not found"};
  if (!core::is_valid_utf8(home)) return {std::nullopt, "environment variable was not valid unicode: " + debug_text(home)};
  return {std::string(home), {}};
}

EnvMap filter_terminal_env() {
  static constexpr std::string_view kAllowed[] = {"PATH", "HOME", "USER", "TERM", "LANG", "SHELL", "LC_ALL"};
  EnvMap out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry = *e;
    size_t eq = entry.find('=');
    // Entries without '=' cannot be split into a name and a value and are skipped.
    if (eq == std::string_view::npos) continue;
    std::string_view name = entry.substr(0, eq), value = entry.substr(eq + 1);
    if (!core::is_valid_utf8(name) || !core::is_valid_utf8(value)) continue;
    bool keep = name.starts_with("CLAUDE_") || name.starts_with("ANTHROPIC_");
    for (auto allowed : kAllowed) keep = keep || name == allowed;
    // When a name occurs twice in environ, the later entry overwrites the earlier one.
    if (keep) out[std::string(name)] = std::string(value);
  }
  return out;
}

bool overlay_name_allowed(const std::string& name) {
  // PS0 is expanded before every typed command, so its command substitutions run like
  // PROMPT_COMMAND does.
  static constexpr std::string_view kRefused[] = {"BASH_ENV", "ENV", "PROMPT_COMMAND", "PS0",
                                                   "SHELLOPTS", "BASHOPTS", "PS4", "IFS"};
  // The identifier check comes first, so names holding '=', spaces or NUL never reach the list
  // below.
  if (!is_identifier(name)) return false;
  if (name.starts_with("LD_") || name.starts_with("BASH_FUNC_")) return false;
  for (auto refused : kRefused) {
    if (name == refused) return false;
  }
  return true;
}

EnvMap load_terminal_settings_env(const std::string& project_dir) {
  // With HOME unset or not UTF-8, this folder becomes "/Documents/Tandrel" at the root.
  std::vector<fs::path> folders = {fs::path(home_or_empty() + "/Documents/Tandrel")};
  fs::path project(project_dir);
  // "/a/proj" adds "/a"; an empty text or "/" adds nothing, because it has no relative part.
  if (project.has_relative_path() && project.parent_path() != project) folders.push_back(project.parent_path());
  EnvMap out;
  for (const auto& folder : folders) {
    auto text = read_regular_text_file(folder / "global_settings.json");
    // An unreadable or unparseable file moves the search on to the next folder.
    if (!text) continue;
    auto parsed = core::parse_json(*text);
    if (!parsed) continue;
    const core::json& settings = *parsed;
    // The first file that parses ends the search, whatever it holds.
    if (settings.is_object()) {
      auto env = settings.find("env");
      if (env != settings.end() && env->is_object()) {
        for (const auto& [name, value] : env->items()) {
          // Numbers, booleans and nested values are skipped, not converted.
          if (!value.is_string()) continue;
          const auto& text_value = value.get_ref<const std::string&>();
          if (!overlay_name_allowed(name) || text_value.find('\0') != std::string::npos) continue;
          out[name] = text_value;
        }
        // The marker is added only when at least one variable passed the filters.
        if (!out.empty()) out["CLAUDE_CODE_PROVIDER_MANAGED_BY_HOST"] = "1";
      }
    }
    break;
  }
  return out;
}

}  // namespace terminals
