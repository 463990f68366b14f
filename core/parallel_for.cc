#include "core/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace core {

namespace {

constexpr size_t kMaxThreads = 8;
// Indices are handed out in blocks, so a slow item holds up only its own block.
constexpr size_t kBlock = 32;

// Takes blocks of indices from `next` until none are left.
void run_blocks(std::atomic<size_t>& next, size_t n, const std::function<void(size_t)>& f) {
  for (;;) {
    size_t begin = next.fetch_add(kBlock);
    if (begin >= n) return;
    for (size_t i = begin; i < std::min(n, begin + kBlock); ++i) f(i);
  }
}

// Helper threads shared by every loop of the process, one loop at a time. They wait for the
// next loop for as long as the process lives; a second loop arriving while one runs gets
// threads of its own.
class Helpers {
 public:
  explicit Helpers(size_t count) {
    for (size_t t = 0; t < count; ++t) {
      try {
        threads_.emplace_back([this] { serve(); });
      } catch (...) {
        break;  // fewer helpers, or none: the caller still runs the loop
      }
    }
  }

  // False when another loop holds the helpers.
  bool try_run(size_t n, const std::function<void(size_t)>& f) {
    std::unique_lock one_loop(busy_, std::try_to_lock);
    if (!one_loop.owns_lock()) return false;
    {
      std::lock_guard lock(mutex_);
      job_ = &f;
      size_ = n;
      next_.store(0);
      pending_ = threads_.size();
      ++generation_;
    }
    wake_.notify_all();
    run_blocks(next_, n, f);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return pending_ == 0; });
    job_ = nullptr;
    return true;
  }

 private:
  void serve() {
    size_t seen = 0;
    for (;;) {
      const std::function<void(size_t)>* job;
      size_t n;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return generation_ != seen; });
        seen = generation_;
        job = job_;
        n = size_;
      }
      run_blocks(next_, n, *job);
      std::lock_guard lock(mutex_);
      if (--pending_ == 0) done_.notify_one();
    }
  }

  std::mutex busy_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void(size_t)>* job_ = nullptr;
  size_t size_ = 0;
  size_t pending_ = 0;
  size_t generation_ = 0;
  std::atomic<size_t> next_{0};
  std::vector<std::thread> threads_;
};

size_t thread_count() {
  size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
  return std::min(kMaxThreads, cores);
}

Helpers& helpers() {
  // Never destroyed: the threads wait until the process ends.
  static Helpers* shared = new Helpers(thread_count() - 1);
  return *shared;
}

// The loop on threads started for it alone (the shared helpers are busy).
void run_on_new_threads(size_t n, const std::function<void(size_t)>& f) {
  std::atomic<size_t> next{0};
  auto work = [&] { run_blocks(next, n, f); };
  std::vector<std::thread> threads;
  for (size_t t = 1; t < thread_count(); ++t) {
    try {
      threads.emplace_back(work);
    } catch (...) {
      break;
    }
  }
  work();
  for (auto& t : threads) t.join();
}

}  // namespace

void parallel_for_each_index(size_t n, const std::function<void(size_t)>& f) {
  if (thread_count() <= 1) {
    for (size_t i = 0; i < n; ++i) f(i);
    return;
  }
  if (!helpers().try_run(n, f)) run_on_new_threads(n, f);
}

}  // namespace core
