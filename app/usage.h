// What `tandrel --help` and `tandrel-invoke --help` print, and how the entry points find the flag.
#pragma once

#include <string_view>

namespace app {

extern const std::string_view kTandrelUsage;
extern const std::string_view kInvokeUsage;

// True when any argument is --help or -h.
bool asks_for_help(int argc, char** argv);

}  // namespace app
