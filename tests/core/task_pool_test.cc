// The worker pool: a growing pool runs every task at once, however many block.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "core/task_pool.h"

namespace {

TEST(TaskPool, GrowingPoolNeverHoldsATaskBehindBlockedOnes) {
  core::TaskPool pool(1, core::TaskPool::kGrowTo);
  constexpr int kTasks = 12;
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  bool released = false;
  for (int i = 0; i < kTasks; ++i) {
    pool.spawn([&] {
      std::unique_lock lock(m);
      ++started;
      cv.notify_all();
      // Each task blocks until every one has started: only true overlap lets them end.
      cv.wait(lock, [&] { return started == kTasks || released; });
    });
  }
  {
    std::unique_lock lock(m);
    bool all = cv.wait_for(lock, std::chrono::seconds(60), [&] { return started == kTasks; });
    EXPECT_TRUE(all) << started << " of " << kTasks << " tasks started";
    released = true;
    cv.notify_all();
  }
  EXPECT_TRUE(pool.wait_idle(std::chrono::seconds(60)));
}

TEST(TaskPool, ATaskThatThrowsLeavesThePoolWorking) {
  core::TaskPool pool(1);
  pool.spawn([] { throw std::runtime_error("boom"); });
  bool ran = false;
  pool.spawn([&] { ran = true; });
  EXPECT_TRUE(pool.wait_idle(std::chrono::seconds(60)));
  EXPECT_TRUE(ran);
}

}  // namespace
