#pragma once
// A stand-in for the desktop opener: a script in the temporary home that records each call's
// arguments, one line per argument, so tests never start real programs.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/temp_home.h"

namespace testing_support {

class OpenerStub {
 public:
  explicit OpenerStub(const fs::path& dir) : log_(dir / "opener.log"), script_(dir / "opener.sh") {
    write_file(script_, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + log_.string() + "'\n");
    ::chmod(script_.c_str(), 0755);
    ::setenv("TANDREL_OPENER", script_.c_str(), 1);
    // No session bus: revealing falls back to opening the folder.
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      ::unsetenv(name);
    }
  }
  ~OpenerStub() {
    ::unsetenv("TANDREL_OPENER");
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

  // The recorded lines once there are at least `count` of them (the opener runs detached).
  std::vector<std::string> lines(size_t count) const {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<std::string> out;
    while (true) {
      out.clear();
      std::string text = fs::exists(log_) ? read_file(log_) : std::string();
      for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) break;
        out.push_back(text.substr(start, end - start));
        start = end + 1;
      }
      if (out.size() >= count || std::chrono::steady_clock::now() > limit) return out;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  fs::path log_;
  fs::path script_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

}  // namespace testing_support
