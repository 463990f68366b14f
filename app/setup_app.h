#pragma once
// The setup routine run once before any command is served: settling a restore a kill cut
// short, data folders, database schema, managed states.
#include "core/result.h"
#include "shell/shell.h"

namespace app {

core::Status setup_app(shell::Shell& shell);

}  // namespace app
