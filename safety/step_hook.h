#pragma once
// A hook run before each step of a multi-step change of the data root (a rename or a removal
// of a restore's swap, of a pruning pass). Tests stop the process or fail the step there to
// check that every point of interruption leaves something whole; commands pass none.
#include <functional>

namespace safety {

// Answers 0 to go on, or an errno value that the step then fails with.
using StepHook = std::function<int()>;

inline int before_step(const StepHook& hook) { return hook ? hook() : 0; }

}  // namespace safety
