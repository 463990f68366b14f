// Loops run side by side on the shared helper threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/parallel_for.h"

namespace {

// Every index is visited exactly once, whether the helpers are free, held by another loop on
// another thread, or held by the loop that calls in (a loop inside a loop).
TEST(ParallelFor, EveryIndexOnceWhenLoopsOverlapAndNest) {
  constexpr size_t kOuter = 2000;
  constexpr size_t kInner = 600;
  auto run = [&](std::vector<std::atomic<int>>& seen, std::atomic<long>& inner_sum) {
    core::parallel_for(kOuter, [&](size_t i) {
      seen[i].fetch_add(1);
      if (i % 500 == 0) {
        core::parallel_for(kInner, [&](size_t k) { inner_sum.fetch_add(static_cast<long>(k)); });
      }
    });
  };
  for (int round = 0; round < 20; ++round) {
    std::vector<std::atomic<int>> a(kOuter), b(kOuter);
    std::atomic<long> sum_a{0}, sum_b{0};
    std::thread other([&] { run(b, sum_a); });
    run(a, sum_b);
    other.join();
    for (size_t i = 0; i < kOuter; ++i) {
      ASSERT_EQ(a[i].load(), 1) << i;
      ASSERT_EQ(b[i].load(), 1) << i;
    }
    const long inner = 4 * static_cast<long>(kInner * (kInner - 1) / 2);
    EXPECT_EQ(sum_a.load(), inner);
    EXPECT_EQ(sum_b.load(), inner);
  }
  // Small and empty loops run inline.
  size_t count = 0;
  core::parallel_for(3, [&](size_t) { ++count; });
  core::parallel_for(0, [&](size_t) { ++count; });
  EXPECT_EQ(count, 3u);
}

}  // namespace
