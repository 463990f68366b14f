#pragma once
// Reading the JSON text of one front-end call. Values nested deeper than the strict reader
// allows are cut out (left as null) and their paths listed: copying or walking such a value
// would run the stack out long before the dispatcher could refuse it.
#include <string>
#include <vector>

#include "core/json_read.h"

namespace core {

// The members of the call's "args" object whose values nest deeper than kMaxNesting, counting
// the args object itself as depth 1 (as the strict reader counts a document read alone).
// `call` is the result of parse_json_capped(text, kMaxNesting + 1) on a call object; the paths
// are recorded while reading, so the answer holds even after "args" was moved out.
std::vector<std::string> too_deep_args(const CappedJson& call);

}  // namespace core
