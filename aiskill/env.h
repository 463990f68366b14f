#pragma once
// What the AI-skill feature asks about its surroundings: folders, the platform, the shell and
// whether the working folder is a git work tree.
#include <optional>
#include <string>
#include <utility>

#include "core/json_write.h"
#include "core/result.h"

namespace aiskill {

// HOME when set and not empty, else the user database's home, else "/tmp".
std::string aiskill_get_home_dir();
core::Result<std::string> aiskill_get_user_skills_dir();
core::Result<std::string> aiskill_get_data_dir();
// $XDG_CONFIG_HOME/claude, else <home>/.config/claude.
std::string aiskill_get_claude_config_home();
// {"cwd","platform","os_version","shell","is_git_repo","git_branch"}.
core::ojson aiskill_get_env_info();
std::string aiskill_generate_session_id();

// Whether the folder lies in a git work tree, and its branch then.
std::pair<bool, std::optional<std::string>> git_probe(const std::string& folder);

// "NAME VERSION_ID" of an os-release file's text ("Debian GNU/Linux 12"), else its
// PRETTY_NAME or NAME; "Linux" when it names nothing.
std::string os_name_and_version(std::string_view os_release);

}  // namespace aiskill
