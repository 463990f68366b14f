#pragma once
// Every front-end command: its name, its arguments in reading order, and where it runs.
// The rows stand in one file per subsystem of this folder; command_table() joins them.
#include <vector>

#include "ipc/command.h"

namespace ipc {

std::vector<CommandRow> command_table();

std::vector<CommandRow> library_commands();
std::vector<CommandRow> planning_commands();
std::vector<CommandRow> assistant_commands();
std::vector<CommandRow> terminals_commands();
std::vector<CommandRow> aiskill_commands();
std::vector<CommandRow> safety_commands();
std::vector<CommandRow> export_commands();

}  // namespace ipc
