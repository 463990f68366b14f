// Commands of the terminals: the coding-agent and writer terminals and the one-shot runner.
#include <optional>
#include <string>

#include "ipc/command_table.h"
#include "terminals/pty_runner.h"
#include "terminals/session.h"
#include "terminals/start.h"

namespace ipc {

using std::optional;
using std::string;

// Returns the terminal rows, all registered with task. Five of them pass the shell to the
// terminals functions. terminal_exec instead passes the RunnerProcesses state looked up with
// try_state.
std::vector<CommandRow> terminals_commands() {
  return {
      task(
          "start_terminal",
          [](Context& c, uint16_t cols, uint16_t rows, string work_dir) {
            // The work directory is read as core::PathText and reaches this lambda as a string.
            return terminals::start_terminal(c.shell, cols, rows, work_dir);
          },
          arg<uint16_t>("cols"), arg<uint16_t>("rows"), arg<core::PathText>("workDir")),
      task(
          "start_writer_terminal",
          [](Context& c, uint16_t cols, uint16_t rows, string work_dir) {
            // Same shape as start_terminal, calling the writer terminal's start.
            return terminals::start_writer_terminal(c.shell, cols, rows, work_dir);
          },
          arg<uint16_t>("cols"), arg<uint16_t>("rows"), arg<core::PathText>("workDir")),
      task(
          "write_terminal",
          [](Context& c, terminals::TerminalInput data) { return terminals::write_terminal(c.shell, data); },
          arg<terminals::TerminalInput>("data")),
      task(
          "resize_terminal",
          [](Context& c, uint16_t cols, uint16_t rows) { return terminals::resize_terminal(c.shell, cols, rows); },
          arg<uint16_t>("cols"), arg<uint16_t>("rows")),
      task("stop_terminal", [](Context& c) { return terminals::stop_terminal(c.shell); }),
      task(
          "terminal_exec",
          [](Context& c, string command, optional<string> work_dir, optional<uint64_t> timeout_secs) {
            // try_state may find no RunnerProcesses state; the result is passed on as it is,
            // together with the optional work directory and timeout.
            return terminals::terminal_exec(c.shell.states().try_state<terminals::RunnerProcesses>(), std::move(command),
                                            std::move(work_dir), timeout_secs);
          },
          arg<string>("command"), arg<optional<core::PathText>>("workDir"), arg<optional<uint64_t>>("timeoutSecs")),
  };
}

}  // namespace ipc
