#pragma once
// Each AI-skill relay call runs on a thread of its own: a reply may stream for up to 900
// seconds and any number may run at once, so none of them may hold one of the few workers
// that the other asynchronous commands share. Registered once by the setup routine.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace aiskill {

class RelayThreads {
 public:
  RelayThreads() = default;
  // Cancels every transfer still running and waits for its thread, so that no call outlives
  // the shell it sends events to.
  ~RelayThreads();
  RelayThreads(const RelayThreads&) = delete;
  RelayThreads& operator=(const RelayThreads&) = delete;

  // Runs the job on a new thread; its flag turns true when the transfers are to stop. False
  // when no thread could be started (the job does not run then).
  bool start(std::function<void(const std::atomic<bool>& cancel)> job);

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  size_t running_ = 0;
  std::atomic<bool> cancel_{false};
};

}  // namespace aiskill
