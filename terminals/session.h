#pragma once
// Interactive terminal sessions: one bash shell on a pseudo-terminal whose output goes to the
// front end as events, and whose input, size and end come from front-end commands. At most
// one session is current; a start refuses while the running flag is set.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/jnode.h"
#include "core/result.h"
#include "shell/shell.h"

namespace terminals {

inline constexpr char kTerminalAlreadyRunning[] = "Terminal session already running";
inline constexpr char kNoTerminalSession[] = "No terminal session";
inline constexpr char kProcessExited[] = "process exited";

class TerminalSession;

// The current session. Registered once by the setup routine; each successful start replaces
// the session, which stays current after its shell has ended until the next start.
class TerminalState {
 public:
  TerminalState() = default;
  // Ends every session that is still read and waits for its reader, so that no reader
  // outlives the shell it sends events to.
  ~TerminalState();
  TerminalState(const TerminalState&) = delete;
  TerminalState& operator=(const TerminalState&) = delete;

  std::mutex mutex;  // taken before the running flag's lock, never after it
  std::shared_ptr<TerminalSession> current;

 private:
  friend class SessionReaders;
  std::mutex readers_mutex_;
  std::condition_variable readers_done_;
  std::vector<std::weak_ptr<TerminalSession>> read_;  // sessions whose reader still runs
  size_t readers_ = 0;
};

// The front end sends keystrokes as text, or raw bytes as an array of numbers 0..255.
struct TerminalInput {
  std::string bytes;
};
core::Status read_into(const core::JNode& node, TerminalInput& out);

// The refusal check and the setting of the running flag in one step: answers the claim's
// token, or "Terminal session already running".
core::Result<uint64_t> claim_terminal(shell::Shell& shell);
// Gives the flag back after a start that failed, unless another start owns it by now.
void release_terminal_claim(shell::Shell& shell, uint64_t claim);

struct SessionStart {
  unsigned short rows = 0;
  unsigned short cols = 0;
  std::string work_dir;
  std::string init_script;
  std::map<std::string, std::string> env;  // set over the inherited environment
};

// Starts `/bin/bash --init-file <script> -i` in a new terminal under the claim, makes it the
// current session and starts its reader; answers the shell's process id as decimal text.
// An earlier session still being read is ended first. On failure the claim is given back.
core::Result<std::string> start_pty_session(shell::Shell& shell, uint64_t claim, const SessionStart& start);

// The front-end commands on the current session.
core::Status write_terminal(shell::Shell& shell, const TerminalInput& data);
core::Status resize_terminal(shell::Shell& shell, uint16_t cols, uint16_t rows);
// Hangs the session up and clears the running flag at once; its reader then ends every
// process of the session (SIGHUP, SIGKILL after a grace period) and sends "terminal-exit".
core::Status stop_terminal(shell::Shell& shell);

// For the program's exit: kills every process of every session still read and waits, at most
// `limit`, for the readers to finish.
void end_terminal_sessions(shell::Shell& shell, std::chrono::milliseconds limit);

}  // namespace terminals
