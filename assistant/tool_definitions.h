#pragma once
// The nine tools offered to the model with every request.
#include "core/json_write.h"

namespace assistant {

core::json build_tool_definitions();

}  // namespace assistant
