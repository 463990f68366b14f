/*
 * Builds the argument error text and reads a byte argument, either from a JSON binary value or
 * from an array of integers.
 */
#include "ipc/args.h"

namespace ipc {

std::string wrap_arg_error(std::string_view key, std::string_view command, std::string_view inner) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, inner);
}

core::Status read_bytes(const core::json& value, std::vector<uint8_t>& out) {
  if (value.is_binary()) {
    out.assign(value.get_binary().begin(), value.get_binary().end());
    return {};
  }
  if (!value.is_array()) return core::fail(core::invalid_type(core::from_json(value), "a sequence"));
  out.clear();
  out.reserve(value.size());
  for (const auto& e : value) {
    // Each element must be an integer from 0 to 255. A larger or negative one is a wrong value,
    // and a non-integer is a wrong type. The first bad element ends the read with out partly
    // filled.
    if (e.is_number_unsigned() || (e.is_number_integer() && e.get<int64_t>() >= 0)) {
      uint64_t v = e.get<uint64_t>();
      if (v > 255) return core::fail(core::invalid_value(core::from_json(e), "u8"));
      out.push_back(static_cast<uint8_t>(v));
    } else if (e.is_number_integer()) {
      return core::fail(core::invalid_value(core::from_json(e), "u8"));
    } else {
      return core::fail(core::invalid_type(core::from_json(e), "u8"));
    }
  }
  return {};
}

}  // namespace ipc
