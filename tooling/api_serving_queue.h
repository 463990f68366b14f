#pragma once
// The admitted requests on their way to the one serving thread, in arrival order. Holds at
// most one request per open connection, so it is bounded by the connection limit.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "tooling/api_request.h"

namespace tooling {

class ApiConnection;

struct ServingJob {
  ApiRequest request;
  std::shared_ptr<ApiConnection> connection;  // gets the reply back on the I/O thread
};

class ServingQueue {
  static constexpr std::chrono::microseconds kPoll{100};

  static void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

 public:
  bool push(ServingJob job) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    jobs_.push_back(std::move(job));
    queued_.store(jobs_.size(), std::memory_order_release);
    if (waiting_) wake_.notify_one();
    return true;
  }

  // The next job, or none once closed. Looks for a moment before sleeping: a client's next
  // request tends to follow its reply closely, and waking a sleeping thread takes longer
  // than a quick route.
  std::optional<ServingJob> pop() {
    auto until = std::chrono::steady_clock::now() + kPoll;
    while (queued_.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until) relax();
    std::unique_lock lock(mutex_);
    ++waiting_;
    wake_.wait(lock, [&] { return closed_ || !jobs_.empty(); });
    --waiting_;
    if (closed_) return std::nullopt;
    ServingJob job = std::move(jobs_.front());
    jobs_.pop_front();
    queued_.store(jobs_.size(), std::memory_order_release);
    return job;
  }

  // Drops what is still queued; pop answers none from now on.
  void close() {
    std::deque<ServingJob> dropped;
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(jobs_);
    queued_.store(1, std::memory_order_release);  // ends a wait in progress
    wake_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<ServingJob> jobs_;
  std::atomic<size_t> queued_{0};  // jobs_.size(), readable without the lock
  int waiting_ = 0;
  bool closed_ = false;
};

}  // namespace tooling
