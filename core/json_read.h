#pragma once
// Reading JSON text from outside the program (services, the model, settings files, the front
// end) into the free-form value. Nesting is held to the strict reader's limit while reading,
// so that no value deeper than that is ever built: copying, comparing or writing one would
// run the stack out.
#include <string>
#include <string_view>
#include <vector>

#include "core/jnode.h"
#include "core/json_write.h"
#include "core/result.h"

namespace core {

// Reads one JSON document. Fails with the library's parse error text, or, for a container
// opened deeper than `max_depth` (the root being depth 1), with
// "recursion limit exceeded at line L column C" as the strict reader words it.
Result<json> parse_json(std::string_view text, int max_depth = kMaxNesting);

struct CappedJson {
  json value;
  // Where a value was cut: the member names (array positions as decimal text) from the root.
  std::vector<std::vector<std::string>> cut;
};

// Reads one JSON document; containers deeper than `max_depth` (the root being depth 1) are
// replaced by null. Fails on text that is not one JSON document.
Result<CappedJson> parse_json_capped(std::string_view text, int max_depth);

}  // namespace core
