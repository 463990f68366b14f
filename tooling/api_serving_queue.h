#pragma once
// The admitted requests on their way to the one serving thread, in arrival order. Holds at
// most one request per open connection, so it is bounded by the connection limit. Requests
// are queued by whichever thread runs the connections' I/O at the time; the serving thread
// takes them when it is between routes (it runs that I/O itself while it has no route).
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "tooling/api_request.h"

namespace tooling {

class ApiConnection;

struct ServingJob {
  ApiRequest request;
  std::shared_ptr<ApiConnection> connection;  // gets the reply back
};

class ServingQueue {
 public:
  bool push(ServingJob job) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    jobs_.push_back(std::move(job));
    return true;
  }

  // The oldest job, if any.
  std::optional<ServingJob> try_pop() {
    std::lock_guard lock(mutex_);
    if (jobs_.empty()) return std::nullopt;
    ServingJob job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
  }

  bool empty() {
    std::lock_guard lock(mutex_);
    return jobs_.empty();
  }

  // Drops what is still queued and refuses what comes.
  void close() {
    std::deque<ServingJob> dropped;
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(jobs_);
  }

 private:
  std::mutex mutex_;
  std::deque<ServingJob> jobs_;
  bool closed_ = false;
};

}  // namespace tooling
