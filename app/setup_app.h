#pragma once
// The setup routine run once before any command is served: settling a restore a kill cut
// short, data folders, database schema, managed states.
#include "core/result.h"
#include "core/task_pool.h"
#include "shell/shell.h"

namespace app {

core::Status setup_app(shell::Shell& shell);

// The same, then the start-up work that runs behind the window on the worker pool: the covers'
// missing thumbnails.
core::Status setup_app(shell::Shell& shell, core::TaskPool& tasks);

}  // namespace app
