/*
 * Lifts the soft open-descriptor limit to the smaller of the hard limit and kWantedDescriptors;
 * e.g. soft 1,024 with hard 4,096 becomes 4,096, while an unlimited or higher soft limit stays.
 */
#include "app/descriptor_limit.h"

#include <algorithm>

namespace app {

void raise_descriptor_limit() {
  struct rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? kWantedDescriptors : std::min(limit.rlim_max, kWantedDescriptors);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= wanted) return;
  if (limit.rlim_cur == RLIM_INFINITY) return;
  limit.rlim_cur = wanted;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace app
