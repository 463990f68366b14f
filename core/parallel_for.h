#pragma once
// Runs f(i) for every i below n on up to one thread per core (at most 8): for loops that mostly
// wait on the file system (a stat or a small read per item), where the items are independent.
// Small loops run inline.
// f must not throw.
#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace core {

template <class F>
void parallel_for(size_t n, F&& f) {
  constexpr size_t kMinPerThread = 256;
  constexpr size_t kMaxThreads = 8;
  size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
  size_t threads = std::min({kMaxThreads, cores, n / kMinPerThread});
  if (threads <= 1) {
    for (size_t i = 0; i < n; ++i) f(i);
    return;
  }
  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  size_t chunk = (n + threads - 1) / threads;
  for (size_t t = 1; t < threads; ++t) {
    helpers.emplace_back([&f, begin = t * chunk, end = std::min(n, (t + 1) * chunk)] {
      for (size_t i = begin; i < end; ++i) f(i);
    });
  }
  for (size_t i = 0; i < std::min(n, chunk); ++i) f(i);
  for (auto& h : helpers) h.join();
}

}  // namespace core
