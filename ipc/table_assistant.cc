// Commands of the AI writing assistant.
#include "ipc/command_table.h"

namespace ipc {

std::vector<CommandRow> assistant_commands() {
  return {};
}

}  // namespace ipc
