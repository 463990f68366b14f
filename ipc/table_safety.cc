// Commands of book safety and export: backups, versions, drafts, safety status, export.
#include "ipc/command_table.h"

namespace ipc {

std::vector<CommandRow> safety_commands() {
  return {};
}

}  // namespace ipc
