#pragma once
// True while a terminal session runs; the terminal start commands refuse while it is set.
#include <mutex>

namespace tooling {

struct TerminalRunning {
  std::mutex mutex;
  bool running = false;
};

}  // namespace tooling
