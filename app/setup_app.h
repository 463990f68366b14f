#pragma once
// The setup routine run once before any command is served: data folders, database schema,
// managed states.
#include "core/result.h"
#include "shell/shell.h"

namespace app {

core::Status setup_app(shell::Shell& shell);

}  // namespace app
