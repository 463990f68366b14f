#pragma once
// The admitted requests on their way to the one serving thread. Holds at most one request per
// open connection, so it is bounded by the connection limit. Two lines, each in arrival order:
// the first requests of connections not yet answered, and the rest. While both hold requests
// they take turns, so a newcomer never waits behind a flood of kept-alive connections (each
// with a request in hand), and those are never starved by a flood of newcomers. Requests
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
  // `first`: the connection has had no answer yet.
  Pushed push(ServingJob job, bool first = false) {
    std::lock_guard lock(mutex_);
    if (closed_) return Pushed::Refused;
    (first ? firsts_ : jobs_).push_back(std::move(job));
    bool wake = waiting_;
    waiting_ = false;
    return wake ? Pushed::QueuedWake : Pushed::Queued;
  }

  // The oldest job; when there is none, the caller is taken to wait until the next push.
  std::optional<ServingJob> take_or_wait() {
    std::lock_guard lock(mutex_);
    if (jobs_.empty() && firsts_.empty()) {
      waiting_ = true;
      return std::nullopt;
    }
    waiting_ = false;
    bool from_firsts = !firsts_.empty() && (jobs_.empty() || !last_was_first_);
    last_was_first_ = from_firsts;
    auto& line = from_firsts ? firsts_ : jobs_;
    ServingJob job = std::move(line.front());
    line.pop_front();
    return job;
  }

  // Takes back the connection's request while no route has taken it yet, so that the I/O may
  // close that connection; none once the serving thread holds it.
  std::optional<ServingJob> withdraw(const ApiConnection* connection) {
    std::lock_guard lock(mutex_);
    for (auto* line : {&jobs_, &firsts_}) {
      for (auto it = line->begin(); it != line->end(); ++it) {
        if (it->connection.get() != connection) continue;
        ServingJob job = std::move(*it);
        line->erase(it);
        return job;
      }
    }
    return std::nullopt;
  }

  // Drops what is still queued and refuses what comes.
  void close() {
    std::deque<ServingJob> dropped, dropped_firsts;
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(jobs_);
    dropped_firsts.swap(firsts_);
  }

 private:
  std::mutex mutex_;
  std::deque<ServingJob> jobs_;
  std::deque<ServingJob> firsts_;  // first requests of connections not yet answered
  bool last_was_first_ = false;
  bool closed_ = false;
  bool waiting_ = false;
};

}  // namespace localapi
