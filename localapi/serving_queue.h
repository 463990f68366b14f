#pragma once
// The admitted requests on their way to the one serving thread, in arrival order. Holds at
// most one request per open connection, so it is bounded by the connection limit. Requests
// are queued by the threads that run the connections' I/O; the serving thread takes them
// when it is between routes, and otherwise waits in the I/O it runs itself. The queue
// remembers that wait, so that a request queued by another thread wakes it exactly when
// needed.
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "localapi/request.h"

namespace localapi {

class ApiConnection;

struct ServingJob {
  ApiRequest request;
  std::shared_ptr<ApiConnection> connection;  // gets the reply back
};

class ServingQueue {
 public:
  enum class Pushed { Refused, Queued, QueuedWake };

  // QueuedWake: the serving thread said it would wait, and the caller must end that wait.
  Pushed push(ServingJob job) {
    std::lock_guard lock(mutex_);
    if (closed_) return Pushed::Refused;
    jobs_.push_back(std::move(job));
    bool wake = waiting_;
    waiting_ = false;
    return wake ? Pushed::QueuedWake : Pushed::Queued;
  }

  // The oldest job; when there is none, the caller is taken to wait until the next push.
  std::optional<ServingJob> take_or_wait() {
    std::lock_guard lock(mutex_);
    if (jobs_.empty()) {
      waiting_ = true;
      return std::nullopt;
    }
    waiting_ = false;
    ServingJob job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
  }

  // Takes back the connection's request while no route has taken it yet, so that the I/O may
  // close that connection; none once the serving thread holds it.
  std::optional<ServingJob> withdraw(const ApiConnection* connection) {
    std::lock_guard lock(mutex_);
    for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
      if (it->connection.get() != connection) continue;
      ServingJob job = std::move(*it);
      jobs_.erase(it);
      return job;
    }
    return std::nullopt;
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
  bool waiting_ = false;
};

}  // namespace localapi
