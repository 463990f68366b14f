#pragma once
// Desktop sessions start programs with a soft limit of 1,024 open descriptors, which would hold
// the local API to a quarter of that (256 connections) and starve the program's own files under
// a flood. At start the soft limit is raised toward the hard one, up to kWantedDescriptors (so
// the API keeps its 2,048 connections with room to spare), before any thread starts.
#include <sys/resource.h>

namespace app {

inline constexpr rlim_t kWantedDescriptors = 16384;

// Never lowers the limit; a failure leaves it as it was (the API then keeps to what it has).
void raise_descriptor_limit();

}  // namespace app
