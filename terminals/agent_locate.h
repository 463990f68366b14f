#pragma once
// Finding what the agent terminals start: the bun runtime, and the coding agent's project
// folder (marked by its src/dev-entry.ts) or entry script.
#include <mutex>
#include <optional>
#include <string>

#include "core/result.h"

namespace terminals {

// The places found by the first successful search of each terminal, kept for the process:
// later starts use them without searching again. Registered once by the setup routine.
struct AgentLocations {
  std::mutex mutex;
  std::optional<std::string> project_dir;  // the coding-agent terminal's
  std::optional<std::string> entry_script;  // the writer terminal's
};

// bun's platform folder under ~/.bun on this machine ("bun-linux-x64" or "bun-linux-aarch64").
std::string bun_platform_folder();

// $BUN_HOME/bun, then ~/.bun/<platform folder>/bun, then ~/.bun/bin/bun, then the first
// PATH entry holding bun. Errors: the text for an unusable HOME, "bun not found".
core::Result<std::string> find_bun();

// The agent's project for a work folder: the folder itself or one of its 14 nearest
// ancestors; else a folder (or a folder inside a folder) beside one of them; else a fixed
// place under the home folder. Error: "dev-entry.ts not found".
core::Result<std::string> find_agent_project(const std::string& work_dir);

// The agent's entry script at one of its fixed places under the home folder. Errors: the text
// for an unusable HOME, "dev-entry.ts not found in any known Claude Code project location".
core::Result<std::string> find_agent_entry();

}  // namespace terminals
