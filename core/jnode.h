#pragma once
// A JSON value as the strict readers see it: members stay in document order (duplicates
// included, so records can refuse them), numbers keep their integer kind, and values read
// from text remember where they end, for error messages.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_write.h"
#include "core/result.h"

namespace core {

struct JNode {
  enum class Kind { Null, Bool, Int, UInt, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  int64_t int_value = 0;     // Kind::Int (negative integers)
  uint64_t uint_value = 0;   // Kind::UInt (non-negative integers)
  double float_value = 0;    // Kind::Float
  std::string text;          // Kind::String
  std::vector<JNode> elements;
  std::vector<std::pair<std::string, JNode>> members;
  // Line and column (1-based) just after the value; 0 when the value did not come from text.
  size_t end_line = 0;
  size_t end_column = 0;

  bool is_null() const { return kind == Kind::Null; }
};

// The deepest nesting the strict reader accepts; a call's arguments are held to the same limit.
inline constexpr int kMaxNesting = 128;
inline constexpr std::string_view kNestingError = "recursion limit exceeded";

// Reads one JSON document strictly: nothing but white space after it, nesting at most 128 deep.
Result<JNode> parse_strict(std::string_view text);

// Converts between the strict form and the free-form library value.
JNode from_json(const json& value);
json to_json(const JNode& node);

// " at line L column C" for values read from text, nothing otherwise.
std::string location(const JNode& node);

}  // namespace core
