/*
 * Runs tasks on worker threads that share one queue under one mutex. spawn queues a task and may
 * start one more worker. Each worker takes the front task, counts it in running_ while it runs,
 * and wakes wait_idle callers once nothing is queued or running. The destructor sets stopping_ and
 * joins every worker, but a worker returns only when stopping and the queue is empty, so tasks
 * queued before destruction still run.
 */
#include "core/task_pool.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace core {

TaskPool::TaskPool(size_t workers) : TaskPool(workers, workers) {}

// A max_workers below workers is raised to workers.
TaskPool::TaskPool(size_t workers, size_t max_workers) : max_workers_(std::max(workers, max_workers)) {
  for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void TaskPool::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    // Every worker busy (or already claimed by a queued task): one more, if allowed.
    if (running_ + queue_.size() > threads_.size() && threads_.size() < max_workers_)
      threads_.emplace_back([this] { work(); });
  }
  wake_.notify_one();
}

bool TaskPool::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, limit, [this] { return queue_.empty() && running_ == 0; });
}

void TaskPool::work() {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
    }
    // A throwing task is logged to standard error and the worker goes on to the next one.
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "task failed\n");
    }
    task = nullptr;  // release what the task holds before it counts as done
    {
      std::lock_guard lock(mutex_);
      --running_;
      if (queue_.empty() && running_ == 0) idle_.notify_all();
    }
  }
}

}  // namespace core
