#include "aiskill/relay_threads.h"

#include <system_error>
#include <thread>

namespace aiskill {

RelayThreads::~RelayThreads() {
  cancel_ = true;
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return running_ == 0; });
}

bool RelayThreads::start(std::function<void(const std::atomic<bool>& cancel)> job) {
  {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  try {
    std::thread([this, job = std::move(job)] {
      job(cancel_);
      // Notified under the lock: this object may be destroyed as soon as the lock is free.
      std::lock_guard lock(mutex_);
      --running_;
      done_.notify_all();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    std::lock_guard lock(mutex_);
    --running_;
    done_.notify_all();
    return false;
  }
}

}  // namespace aiskill
