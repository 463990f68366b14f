#pragma once
// The environment of a terminal session: the allow-listed variables of the application's own
// environment, and the `env` block of a settings file laid over them.
#include <map>
#include <optional>
#include <string>

namespace terminals {

using EnvMap = std::map<std::string, std::string>;

// PATH, HOME, USER, TERM, LANG, SHELL, LC_ALL and every CLAUDE_* and ANTHROPIC_* variable of
// the application's environment whose name and value are UTF-8.
EnvMap filter_terminal_env();

// The string members of `env` in the first global_settings.json that parses, looked for in the
// data root and then beside the project folder; "CLAUDE_CODE_PROVIDER_MANAGED_BY_HOST" = "1"
// joins them when there is at least one. Names that would change how bash or the dynamic
// loader start or make the shell run commands of their own (LD_*, BASH_ENV, ENV, BASH_FUNC_*,
// PROMPT_COMMAND, PS0, SHELLOPTS, BASHOPTS, PS4, IFS), names that are not identifiers and
// values holding NUL are dropped.
EnvMap load_terminal_settings_env(const std::string& project_dir);

// Whether a settings file may set this variable in a terminal.
bool overlay_name_allowed(const std::string& name);

// HOME when it is set and UTF-8, else the empty text.
std::string home_or_empty();

// HOME as find_bun and the agent search need it: absent, or the system's text for an unset
// or non-UTF-8 variable.
struct HomeLookup {
  std::optional<std::string> home;
  std::string error;
};
HomeLookup home_variable();

}  // namespace terminals
