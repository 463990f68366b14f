/*
 * Joins the rows of every subsystem into one list, in the order of the parts named here.
 */
#include "ipc/command_table.h"

namespace ipc {

std::vector<CommandRow> command_table() {
  std::vector<CommandRow> rows;
  for (auto part : {library_commands, planning_commands, assistant_commands, terminals_commands, aiskill_commands, safety_commands,
                    export_commands}) {
    for (auto& row : part()) rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace ipc
