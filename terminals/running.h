#pragma once
// True while a terminal session runs; the terminal start commands refuse while it is set.
#include <cstdint>
#include <mutex>

namespace terminals {

struct TerminalRunning {
  std::mutex mutex;
  bool running = false;
  // The start that set the flag. The end of a session's output clears the flag only while its
  // own start still owns it, so an older session ending late never frees a newer one's place.
  uint64_t owner = 0;
  uint64_t last_claim = 0;
};

}  // namespace terminals
