#pragma once
// The admitted requests on their way to the one serving thread, in arrival order. Holds at
// most one request per open connection, so it is bounded by the connection limit.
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
 public:
  bool push(ServingJob job) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    jobs_.push_back(std::move(job));
    if (waiting_) wake_.notify_one();
    return true;
  }

  // The next job, or none once closed. (Polling before sleeping was measured: on a busy
  // machine it slows every request down.)
  std::optional<ServingJob> pop() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    wake_.wait(lock, [&] { return closed_ || !jobs_.empty(); });
    --waiting_;
    if (closed_) return std::nullopt;
    ServingJob job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
  }

  // Drops what is still queued; pop answers none from now on.
  void close() {
    std::deque<ServingJob> dropped;
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(jobs_);
    wake_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<ServingJob> jobs_;
  int waiting_ = 0;
  bool closed_ = false;
};

}  // namespace tooling
