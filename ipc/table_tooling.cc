// Commands of the agent tooling: terminals, the one-shot runner, AI-skill files and relay.
#include "ipc/command_table.h"
#include "tooling/pty_runner.h"

namespace ipc {

using std::optional;
using std::string;

std::vector<CommandRow> tooling_commands() {
  return {
      task("terminal_exec", tooling::terminal_exec, arg<string>("command"), arg<optional<string>>("workDir"),
           arg<optional<uint64_t>>("timeoutSecs")),
  };
}

}  // namespace ipc
