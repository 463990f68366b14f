#pragma once
// The worker pool on which asynchronous commands run, one task each.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace core {

class TaskPool {
 public:
  // A fixed number of workers: tasks beyond it wait for a free one.
  explicit TaskPool(size_t workers = 4);
  // Starts with `workers` and adds one whenever a task would otherwise wait, up to `max_workers`:
  // commands that block (downloads, shell runs) never hold up later ones.
  static constexpr size_t kGrowTo = 512;
  TaskPool(size_t workers, size_t max_workers);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void spawn(std::function<void()> task);

  // Waits until no task is queued or running, at most for the given time; true when idle.
  bool wait_idle(std::chrono::milliseconds limit);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  size_t running_ = 0;
  size_t max_workers_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace core
