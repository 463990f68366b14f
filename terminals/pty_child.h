#pragma once
// A shell command in a fresh pseudo-terminal: the child start shared by the one-shot runner
// and the local API's command route, and the collection of its output.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace terminals {

class RunnerProcesses;

inline constexpr size_t kOutputCap = 51200;
inline constexpr size_t kReadBlock = 8192;
inline constexpr unsigned short kPtyRows = 50;
inline constexpr unsigned short kPtyCols = 200;

// A started child: the master end of its terminal and its process id. Exactly one owner
// passes it to collect_pty_output, which closes the master and reaps the child.
struct PtyChild {
  int master = -1;
  pid_t pid = -1;
};

inline constexpr std::string_view kNulInCommand = "Command contains a NUL character";

// What to start in a fresh pseudo-terminal. No text may hold a NUL character.
struct PtySpawn {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::string work_dir;           // entered when it can be; empty stays put
  bool must_enter = false;        // a work_dir that cannot be entered ends the child instead
  // The child's whole environment as "NAME=value" entries; absent keeps the inherited one.
  std::optional<std::vector<std::string>> env;
  unsigned short rows = kPtyRows;
  unsigned short cols = kPtyCols;
  int exec_failure_status = 127;
};

// Opens a terminal of the given size and forks the program into it: new session, the terminal
// as controlling terminal and descriptors 0-2 in raw mode, default signal dispositions, no
// other descriptors. When the exec fails the child writes "Failed to exec bash" to the
// terminal and ends with `exec_failure_status`. Errors: "openpty failed: {}", "fork failed: {}".
core::Result<PtyChild> spawn_pty(const PtySpawn& spawn);

// Opens a 50x200 terminal and forks `/bin/bash -c command` into it: new session, the terminal
// as controlling terminal and descriptors 0-2 in raw mode, default signal dispositions, no
// other descriptors, in `work_dir` when that folder can be entered (with `must_enter`, a folder
// that cannot be entered ends the child with status 127 instead). Errors: kNulInCommand,
// "openpty failed: {}", "fork failed: {}".
// With `runner`, the command's environment also holds the runner's mark, so that the
// program's end finds whatever it started (runner_processes.h).
core::Result<PtyChild> start_pty_child(const std::string& command, const std::string& work_dir,
                                       bool must_enter = false, const RunnerProcesses* runner = nullptr);

struct PtyOutput {
  std::string bytes;  // at most kOutputCap bytes
  bool truncated = false;
  int exit_code = -1;
  bool timed_out = false;
};

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// A deadline `seconds` from now; none when it cannot be represented.
Deadline deadline_after(uint64_t seconds);

// Reads until the shell has exited and its output is drained (a background job that keeps the
// terminal open does not hold the result), keeping the first kOutputCap bytes. At the deadline
// every process of the shell's session or on its terminal is killed and the shell reaped,
// without waiting for anything else.
// With `runner`, the run is known to it while under way, and a run the program's end reaches
// ends at once as at the deadline.
PtyOutput collect_pty_output(PtyChild child, Deadline deadline, std::stop_token stop = {},
                             RunnerProcesses* runner = nullptr);

}  // namespace terminals
