#pragma once
// One front-end call as the shell hands it over: the command name, the payload (a JSON value
// or raw bytes) and the responder that answers the call exactly once.
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "core/json_write.h"
#include "core/result.h"

namespace ipc {

// The answer of a call: compact JSON text of the result, or the error text.
using Answer = core::Result<std::string>;

struct RawBytes {
  std::string bytes;
};

struct Invoke {
  std::string name;
  std::variant<core::json, RawBytes> payload = core::json::object();
  std::function<void(Answer)> respond;
  // Argument keys whose values nested too deep to be read; each is refused when read.
  std::vector<std::string> too_deep;
};

// A result that is already compact JSON text.
struct JsonText {
  std::string text;
};

}  // namespace ipc
