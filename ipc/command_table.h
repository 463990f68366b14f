#pragma once
// Every front-end command: its name, its arguments in reading order, and where it runs.
#include <vector>

#include "ipc/command.h"

namespace ipc {

std::vector<CommandRow> command_table();

}  // namespace ipc
