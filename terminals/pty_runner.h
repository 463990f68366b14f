#pragma once
// The one-shot command runner: one command line in a fresh pseudo-terminal with a time limit
// and an output cap, answered as an ExecResult.
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/json_write.h"
#include "core/result.h"
#include "terminals/exec_result.h"
#include "terminals/runner_processes.h"

namespace terminals {

inline constexpr uint64_t kDefaultRunSeconds = 60;
inline constexpr char kTimeoutText[] = "命令执行超时";

// The home folder from the user database (invalid UTF-8 replaced), or empty when there is none.
std::string system_home_dir();

// "~/x" becomes "{home}/x"; every other text (a lone "~" too) is returned unchanged.
std::string expand_tilde(const std::string& path);

// Runs `command` with `/bin/bash -c` in `work_dir` (tilde-expanded; the home folder when absent).
// Blocks until the shell has exited or the limit (default 60 s) struck; a timed-out run answers
// the fixed text "命令执行超时" and no output. A requested `stop` ends the run the same way.
// With `runner`, the program's end ends the command and whatever it started.
core::Result<ExecResult> run_pty_command(const std::string& command, const std::optional<std::string>& work_dir,
                                         std::optional<uint64_t> timeout_secs, std::stop_token stop = {},
                                         RunnerProcesses* runner = nullptr);

// The front-end command: arguments command, workDir, timeoutSecs.
core::Result<core::ojson> terminal_exec(std::shared_ptr<RunnerProcesses> runner, std::string command,
                                        std::optional<std::string> work_dir, std::optional<uint64_t> timeout_secs);

}  // namespace terminals
