#pragma once
// A temporary home with a stand-in bun and stand-in agent projects, and helpers that read the
// terminal events of the headless shell.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/json_write.h"
#include "tests/support/temp_home.h"

namespace terminals_test {

namespace fs = std::filesystem;

inline std::string base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

// Polls until the condition holds; false after the limit (generous: machines are loaded).
inline bool wait_until(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// True once the process is gone or no longer our child (it has been reaped).
inline bool reaped(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("PPid:")) return std::stoi(line.substr(5)) != ::getpid();
  }
  return true;
}

// True once the process has ended (a zombie waiting for its parent counts as ended).
inline bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' || text[close + 2] == 'X';
}

// The process id a command wrote to the file, once it is there.
inline pid_t pid_written_to(const fs::path& file) {
  pid_t pid = -1;
  wait_until([&] {
    std::ifstream in(file);
    return static_cast<bool>(in >> pid) && pid > 0;
  });
  return pid;
}

inline size_t open_descriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

inline void write_executable(const fs::path& path, const std::string& text) {
  testing_support::write_file(path, text);
  ::chmod(path.c_str(), 0755);
}

class TerminalFixture : public testing_support::HomeTest {
 protected:
  void SetUp() override {
    if (const char* bun_home = std::getenv("BUN_HOME")) saved_bun_home_ = bun_home;
    ::unsetenv("BUN_HOME");
    home = home_.home();
    // The stand-in bun says how it was called; with a flag file it never reads its input.
    bun = home / ".bun" / "bin" / "bun";
    write_executable(bun, "#!/bin/sh\nif [ -f \"$HOME/bun-hangs\" ]; then exec sleep 1000; fi\necho \"BUN-RAN $*\"\n");
    agent_entry = home / "Projects" / "Kestrune" / "src" / "dev-entry.ts";
    writer_entry = home / "Desktop" / "Kestrune" / "src" / "dev-entry.ts";
    testing_support::write_file(agent_entry, "// stand-in\n");
    testing_support::write_file(writer_entry, "// stand-in\n");
    harness = std::make_unique<testing_support::CommandHarness>();
  }
  void TearDown() override {
    harness.reset();  // ends the sessions before HOME goes away
    if (saved_bun_home_) ::setenv("BUN_HOME", saved_bun_home_->c_str(), 1);
  }

  shell::HeadlessShell& shell() { return harness->shell(); }

  // Everything the terminals have printed since event number `from`, Base64 chunks decoded.
  std::string output(size_t from = 0) {
    std::string out;
    auto events = shell().events();
    for (size_t i = from; i < events.size(); ++i) {
      const auto& [name, payload] = events[i];
      if (name == "terminal-output") out += core::json::parse(payload).get<std::string>();
      if (name == "terminal-output-bin") out += base64_decode(core::json::parse(payload).get<std::string>());
    }
    return out;
  }
  size_t exits() {
    size_t n = 0;
    for (const auto& [name, payload] : shell().events()) {
      if (name == "terminal-exit") {
        EXPECT_EQ(payload, "\"process exited\"");
        ++n;
      }
    }
    return n;
  }
  size_t mark() { return shell().events().size(); }
  bool output_has(const std::string& text, size_t from = 0) {
    return wait_until([&] { return output(from).find(text) != std::string::npos; });
  }
  void type(const std::string& text) { harness->ok("write_terminal", {{"data", text}}); }

  pid_t start(const std::string& command, const std::string& dir, int cols = 80, int rows = 24) {
    auto answer = harness->ok(command, {{"cols", cols}, {"rows", rows}, {"workDir", dir}});
    if (!answer.is_string()) return -1;
    return static_cast<pid_t>(std::stol(answer.get<std::string>()));
  }

  fs::path home;
  fs::path bun;
  fs::path agent_entry;
  fs::path writer_entry;
  std::unique_ptr<testing_support::CommandHarness> harness;

 private:
  std::optional<std::string> saved_bun_home_;
};

}  // namespace terminals_test
