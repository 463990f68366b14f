/*
 * Names the call arguments that were cut for nesting too deep, reading only the paths the capped
 * reader recorded.
 */
#include "core/call_json.h"

namespace core {

std::vector<std::string> too_deep_args(const CappedJson& call) {
  std::vector<std::string> keys;
  for (const auto& path : call.cut) {
    // A path such as ["args", "x", ...] yields "x"; paths outside "args" are skipped.
    if (path.size() >= 2 && path[0] == "args") keys.push_back(path[1]);
  }
  return keys;
}

}  // namespace core
