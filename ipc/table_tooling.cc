// Commands of the agent tooling: terminals, the one-shot runner, AI-skill files and relay.
#include "ipc/command_table.h"
#include "tooling/pty_runner.h"
#include "tooling/terminal_session.h"
#include "tooling/terminal_start.h"

namespace ipc {

using std::optional;
using std::string;

// Returns rows with the same six command names as terminals_commands, all registered with task.
// Here workDir is read as a plain string, and terminal_exec is bound directly without a lambda.
std::vector<CommandRow> tooling_commands() {
  return {
      task(
          "start_terminal",
          [](Context& c, uint16_t cols, uint16_t rows, string work_dir) {
            // Passes the shell and the size to tooling::start_terminal; the work directory arrives
            // as a plain string.
            return tooling::start_terminal(c.shell, cols, rows, work_dir);
          },
          arg<uint16_t>("cols"), arg<uint16_t>("rows"), arg<string>("workDir")),
      task(
          "start_writer_terminal",
          [](Context& c, uint16_t cols, uint16_t rows, string work_dir) {
            // Same shape as start_terminal, for the writer terminal.
            return tooling::start_writer_terminal(c.shell, cols, rows, work_dir);
          },
          arg<uint16_t>("cols"), arg<uint16_t>("rows"), arg<string>("workDir")),
      task(
          "write_terminal",
          [](Context& c, tooling::TerminalInput data) { return tooling::write_terminal(c.shell, data); },
          arg<tooling::TerminalInput>("data")),
      task(
          "resize_terminal",
          [](Context& c, uint16_t cols, uint16_t rows) { return tooling::resize_terminal(c.shell, cols, rows); },
          arg<uint16_t>("cols"), arg<uint16_t>("rows")),
      task("stop_terminal", [](Context& c) { return tooling::stop_terminal(c.shell); }),
      task("terminal_exec", tooling::terminal_exec, arg<string>("command"), arg<optional<string>>("workDir"),
           arg<optional<uint64_t>>("timeoutSecs")),
  };
}

}  // namespace ipc
