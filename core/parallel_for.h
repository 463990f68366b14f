#pragma once
// Runs f(i) for every i below n on up to one thread per core (at most 8): for loops that mostly
// wait on the file system (a stat or a small read per item), where the items are independent.
// Small loops run inline. The helper threads are started once and kept: starting eight threads
// costs about as much as the loop they would shorten.
// f must not throw.
#include <cstddef>
#include <functional>

namespace core {

void parallel_for_each_index(size_t n, const std::function<void(size_t)>& f);

template <class F>
void parallel_for(size_t n, F&& f) {
  constexpr size_t kMinPerThread = 256;
  if (n < 2 * kMinPerThread) {
    for (size_t i = 0; i < n; ++i) f(i);
    return;
  }
  parallel_for_each_index(n, std::function<void(size_t)>(std::ref(f)));
}

}  // namespace core
