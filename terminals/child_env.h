#pragma once
// The environment handed to a child process, composed before the fork (setenv may allocate,
// which is not safe in the child of a threaded process).
#include <map>
#include <string>
#include <vector>

namespace terminals {

// The inherited environment as "NAME=value" entries, with the variables of `overlay` set
// over it (an inherited entry of the same name dropped, the overlay's entries last).
std::vector<std::string> compose_environment(const std::map<std::string, std::string>& overlay);

}  // namespace terminals
