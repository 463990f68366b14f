// Commands of the agent tooling: terminals, the one-shot runner, AI-skill files and relay.
#include "ipc/command_table.h"

namespace ipc {

std::vector<CommandRow> tooling_commands() {
  return {};
}

}  // namespace ipc
