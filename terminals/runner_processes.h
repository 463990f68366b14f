#pragma once
// What the one-shot runner (terminal_exec, /api/exec, the assistant's shell tool) started, so
// that the program's end ends it as it ends the interactive terminals' processes. Every command
// gets this program's mark in its environment, which whatever it starts inherits: a job left
// with nohup, a program that went off with setsid and closed its terminal, one that ignores the
// hang-up. At the end every process still carrying the mark is killed, and so is every process
// of a run still under way (also one that cleared its environment).
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "terminals/session_processes.h"

namespace terminals {

inline constexpr char kRunnerMarkName[] = "TANDREL_RUNNER_MARK";

// Registered once by the setup routine; the program's end calls end_all.
class RunnerProcesses {
 public:
  RunnerProcesses();
  RunnerProcesses(const RunnerProcesses&) = delete;
  RunnerProcesses& operator=(const RunnerProcesses&) = delete;

  // "TANDREL_RUNNER_MARK=<this program's own random mark>", for a command's environment.
  const std::string& mark_entry() const { return mark_entry_; }

  // A run under way; false when the program is ending (the caller ends the run at once).
  bool add(uint64_t& token, const SessionId& session);
  void remove(uint64_t token);

  // Kills every run under way and every process carrying the mark; later runs end at once.
  void end_all();

 private:
  std::string mark_entry_;
  std::mutex mutex_;
  bool ended_ = false;
  uint64_t next_ = 0;
  std::map<uint64_t, SessionId> runs_;
};

}  // namespace terminals
