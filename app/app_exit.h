#pragma once
// The end of the program, the same whichever way it comes: the window closed, the driver's
// input ended, or SIGTERM, SIGINT or SIGHUP.
#include <signal.h>

#include "shell/shell.h"

namespace app {

// A rescan the watchers are running finishes its writes, every process of a terminal session
// and everything the one-shot runner started ends, and the local API's port and token files
// are removed (no script reads a dead port).
// The caller ends the process afterwards.
void end_app(shell::Shell& shell);

// SIGTERM, SIGINT and SIGHUP, taken as requests to end the program normally.
sigset_t exit_signals();

// Gives the exit signals a handler that hands them to wait_for_exit_signal, and blocks them in
// the calling thread and every thread it starts afterwards; called first thing in main.
// Children start with nothing blocked and default dispositions (their start resets both).
void block_exit_signals();

// Waits until one of the exit signals arrives and answers its number.
int wait_for_exit_signal();

}  // namespace app
