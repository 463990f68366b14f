#include "planning/json_text.h"

#include "core/json_write.h"

namespace planning {

void append_json_string(std::string& out, const std::optional<std::string_view>& text) {
  if (text) core::append_quoted_utf8(out, *text);
  else out += "null";
}

}  // namespace planning
