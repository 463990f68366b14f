/*
 * Keeps the sessions of runs under way under one mutex; each run's token comes from a counter, and
 * end_all closes registration.
 */
#include "terminals/runner_processes.h"

#include "core/ids.h"

namespace terminals {

RunnerProcesses::RunnerProcesses() : mark_entry_(std::string(kRunnerMarkName) + "=" + core::new_uuid_v4()) {}

bool RunnerProcesses::add(uint64_t& token, const SessionId& session) {
  std::lock_guard lock(mutex_);
  if (ended_) return false;
  token = ++next_;
  runs_.emplace(token, session);
  return true;
}

void RunnerProcesses::remove(uint64_t token) {
  std::lock_guard lock(mutex_);
  runs_.erase(token);
}

void RunnerProcesses::end_all() {
  std::map<uint64_t, SessionId> runs;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    runs.swap(runs_);
  }
  for (const auto& [token, session] : runs) kill_session(session);
  kill_marked_processes(mark_entry_);
}

}  // namespace terminals
