/*
 * Reads JNode values into strings, integers, booleans and string maps, and builds the error texts
 * that name the value found and the type expected. describe renders a node as the messages show
 * it; invalid_type and invalid_value wrap that text; locate appends the node's position only when
 * the message does not end with one already, so an error from a nested record keeps its innermost
 * location. All integer widths share one template that range-checks against the target type.
 */
#include "core/decode.h"

#include <cmath>

namespace core {

namespace {

std::string format_float(double d) {
  // A whole number below 1e16 in magnitude prints with one decimal, e.g. 3.0 as "3.0", so a float
  // never reads like an integer; other values take fmt's default form, e.g. 2.5 as "2.5".
  if (std::floor(d) == d && std::fabs(d) < 1e16) return fmt::format("{:.1f}", d);
  return fmt::format("{}", d);
}

template <class T>
Status read_integer(const JNode& n, T& out, std::string_view expected) {
  // For a UInt node only the upper bound can fail: 300 into uint8_t is an invalid value, not a
  // type error.
  if (n.kind == JNode::Kind::UInt) {
    if (n.uint_value > static_cast<uint64_t>(std::numeric_limits<T>::max())) return fail(invalid_value(n, expected));
    out = static_cast<T>(n.uint_value);
    return {};
  }
  if (n.kind == JNode::Kind::Int) {
    // Any Int node is refused for an unsigned target.
    if constexpr (std::is_unsigned_v<T>) {
      return fail(invalid_value(n, expected));
    } else {
      // Only the lower bound is checked here: -3000000000 into int32_t fails as an invalid value.
      if (n.int_value < static_cast<int64_t>(std::numeric_limits<T>::min())) return fail(invalid_value(n, expected));
      out = static_cast<T>(n.int_value);
      return {};
    }
  }
  // Every other kind is a type error, so 1.0 into an i32 gives "invalid type: floating point
  // `1.0`, expected i32".
  return fail(invalid_type(n, expected));
}

}  // namespace

std::string describe(const JNode& n) {
  switch (n.kind) {
    case JNode::Kind::Null: return "null";
    case JNode::Kind::Bool: return fmt::format("boolean `{}`", n.boolean ? "true" : "false");
    case JNode::Kind::Int: return fmt::format("integer `{}`", n.int_value);
    case JNode::Kind::UInt: return fmt::format("integer `{}`", n.uint_value);
    case JNode::Kind::Float: return fmt::format("floating point `{}`", format_float(n.float_value));
    case JNode::Kind::String: return fmt::format("string {}", quote(n.text));
    case JNode::Kind::Array: return "sequence";
    case JNode::Kind::Object: return "map";
  }
  // Reached only for a kind the switch does not list.
  return "value";
}

std::string invalid_type(const JNode& node, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(node), expected);
}

std::string invalid_value(const JNode& node, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(node), expected);
}

namespace {

// True when the message already ends with " at line L column C" (a text value inside the
// message may hold those words too, so only the end counts).
bool has_location(std::string_view message) {
  // rfind, so only the last " at line " counts; 9 is that phrase's length, and 8 below is the
  // length of " column ".
  auto at = message.rfind(" at line ");
  if (at == std::string_view::npos) return false;
  std::string_view rest = message.substr(at + 9);
  // Consumes the leading digits of rest and reports whether there was at least one.
  auto digits = [&rest]() {
    size_t n = 0;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    rest.remove_prefix(n);
    return n > 0;
  };
  if (!digits() || rest.substr(0, 8) != " column ") return false;
  rest.remove_prefix(8);
  return digits() && rest.empty();
}

}  // namespace

std::string locate(std::string message, const JNode& node) {
  // An end_line of 0 means the node carries no position, so the message is returned unchanged.
  if (node.end_line == 0 || has_location(message)) return message;
  return message + location(node);
}

Status read_into(const JNode& n, std::string& out) {
  if (n.kind != JNode::Kind::String) return fail(invalid_type(n, "a string"));
  out = n.text;
  return {};
}

Status read_into(const JNode& n, int64_t& out) { return read_integer(n, out, "i64"); }
Status read_into(const JNode& n, int32_t& out) { return read_integer(n, out, "i32"); }
Status read_into(const JNode& n, uint64_t& out) { return read_integer(n, out, "u64"); }
Status read_into(const JNode& n, uint32_t& out) { return read_integer(n, out, "u32"); }
Status read_into(const JNode& n, uint16_t& out) { return read_integer(n, out, "u16"); }
Status read_into(const JNode& n, uint8_t& out) { return read_integer(n, out, "u8"); }

Status read_into(const JNode& n, bool& out) {
  if (n.kind != JNode::Kind::Bool) return fail(invalid_type(n, "a boolean"));
  out = n.boolean;
  return {};
}

Status read_into(const JNode& n, std::map<std::string, std::string>& out) {
  if (n.kind != JNode::Kind::Object) return fail(invalid_type(n, "a map"));
  // Cleared first so entries from an earlier value do not survive; a non-string member stops the
  // loop and leaves out holding only the entries read before it.
  out.clear();
  for (const auto& [k, v] : n.members) {
    std::string value;
    if (auto st = read_into(v, value); !st) return st;
    out[k] = std::move(value);
  }
  return {};
}

}  // namespace core
