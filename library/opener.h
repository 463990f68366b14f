#pragma once
// Starting the desktop's opener (xdg-open) on a path or address: an argument vector, never a
// shell line; the child is not waited for.
#include <string>
#include <vector>

#include "core/result.h"

namespace library {

// Starts the program found on PATH with the given arguments; the error is the system's text.
core::Status spawn_detached(const std::vector<std::string>& argv);

// The opener program: $TANDREL_OPENER when set (tests use a stand-in), else xdg-open.
std::string opener_program();

}  // namespace library
