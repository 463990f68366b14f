#pragma once
// Showing a file selected in the desktop's file manager through the session bus
// (org.freedesktop.FileManager1.ShowItems).
#include <string>

#include "core/result.h"

namespace library {

// True when a session bus address is known (a bus daemon is never started for this).
bool has_session_bus();

// Asks the file manager to show the absolute path selected. Fails when there is no session bus
// or no file manager answers within a short time.
core::Status show_item_in_file_manager(const std::string& absolute_path);

}  // namespace library
