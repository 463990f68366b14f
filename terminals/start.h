#pragma once
// The two agent terminals: the coding agent's, in a chosen work folder, and the writer's, in
// one book's folder. Each prepares its script and environment and starts a session.
#include <cstdint>
#include <string>

#include "core/result.h"
#include "shell/shell.h"

namespace terminals {

// Answers the shell's process id as decimal text.
core::Result<std::string> start_terminal(shell::Shell& shell, uint16_t cols, uint16_t rows,
                                         const std::string& work_dir);
core::Result<std::string> start_writer_terminal(shell::Shell& shell, uint16_t cols, uint16_t rows,
                                                const std::string& work_dir);

}  // namespace terminals
