#pragma once
// The result of one shell command run in a pseudo-terminal.
#include <cstdint>
#include <string>

#include "core/json_write.h"

namespace terminals {

struct ExecResult {
  std::string stdout_text;  // the terminal merges standard output and standard error here
  std::string stderr_text;  // always empty
  int32_t exit_code = 0;    // -1 when a signal or the time limit ended the shell
  bool truncated = false;
  bool timed_out = false;
};

// Keys stdout, stderr, exit_code, truncated, timed_out in this order.
core::ojson to_ojson(const ExecResult& result);

}  // namespace terminals
