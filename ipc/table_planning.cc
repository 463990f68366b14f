// Commands of the story planning data: outline nodes, characters, statistics, goals, outline workshop.
#include "ipc/command_table.h"

namespace ipc {

std::vector<CommandRow> planning_commands() {
  return {};
}

}  // namespace ipc
