#pragma once
// Typed decoding of JSON values with the reader's standard texts ("invalid type: {}, expected {}",
// "invalid value: {}, expected {}", "missing field `{}`", "invalid length {}, expected {}"),
// shared by the store's file readers and the command dispatcher.
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/jnode.h"
#include "core/result.h"

namespace core {

// The reader's description of a value found: `string "x"`, "integer `5`", "map", ...
std::string describe(const JNode& node);

std::string invalid_type(const JNode& node, std::string_view expected);
std::string invalid_value(const JNode& node, std::string_view expected);

// Adds where the value ends, unless a nested record already said where.
std::string locate(std::string message, const JNode& node);

Status read_into(const JNode& n, std::string& out);
Status read_into(const JNode& n, int64_t& out);
Status read_into(const JNode& n, int32_t& out);
Status read_into(const JNode& n, uint64_t& out);
Status read_into(const JNode& n, uint32_t& out);
Status read_into(const JNode& n, uint16_t& out);
Status read_into(const JNode& n, uint8_t& out);
Status read_into(const JNode& n, bool& out);
Status read_into(const JNode& n, std::map<std::string, std::string>& out);

template <class T>
Status read_into(const JNode& n, std::vector<T>& out);

// Optional values: null reads as absent.
template <class T>
Status read_into(const JNode& n, std::optional<T>& out) {
  if (n.is_null()) {
    out.reset();
    return {};
  }
  T value{};
  if (auto st = read_into(n, value); !st) return st;
  out = std::move(value);
  return {};
}

template <class T>
Status read_into(const JNode& n, std::vector<T>& out) {
  if (n.kind != JNode::Kind::Array) return fail(invalid_type(n, "a sequence"));
  out.clear();
  out.reserve(n.elements.size());
  for (const auto& e : n.elements) {
    T value{};
    if (auto st = read_into(e, value); !st) return st;
    out.push_back(std::move(value));
  }
  return {};
}

// One field of a record: its name, whether it must be given, and how to store its value.
template <class R>
struct Field {
  std::string_view name;
  bool required;
  Status (*decode)(const JNode&, R&);
};

// Names of a record in messages: "struct X" and "struct X with N elements".
struct RecordNames {
  std::string_view type_text;
  std::string_view length_text;
  size_t min_elements;  // the array form may stop after this many elements
};

// Decodes a record from an object (members in the order the node holds them; members that
// name no field are skipped) or from an array (one element per field, in declared order).
template <class R>
Result<R> decode_record(const JNode& node, const RecordNames& names, std::span<const Field<R>> fields) {
  R record{};
  if (node.kind == JNode::Kind::Object) {
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, value] : node.members) {
      for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name != key) continue;
        if (seen[i]) return fail(fmt::format("duplicate field `{}`{}", key, location(value)));
        seen[i] = true;
        if (auto st = fields[i].decode(value, record); !st) return fail(locate(st.error(), value));
        break;
      }
    }
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required && !seen[i])
        return fail(fmt::format("missing field `{}`{}", fields[i].name, location(node)));
    }
    return record;
  }
  if (node.kind == JNode::Kind::Array) {
    size_t count = node.elements.size();
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i >= count) {
        if (i >= names.min_elements) break;
        return fail(fmt::format("invalid length {}, expected {}{}", count, names.length_text, location(node)));
      }
      const JNode& value = node.elements[i];
      if (auto st = fields[i].decode(value, record); !st) return fail(locate(st.error(), value));
    }
    if (count > fields.size())
      return fail(fmt::format("invalid length {}, expected fewer elements in array{}", count, location(node)));
    return record;
  }
  return fail(invalid_type(node, names.type_text) + location(node));
}

// Decodes a record into `out` (the form every record's read_into overload takes).
template <class R, size_t N>
Status decode_into(const JNode& n, R& out, const RecordNames& names, const Field<R> (&fields)[N]) {
  auto r = decode_record<R>(n, names, std::span<const Field<R>>(fields));
  if (!r) return fail(r.error());
  out = std::move(*r);
  return {};
}

}  // namespace core

// One field row: the JSON key, whether it is required, and the member it fills.
#define RECORD_FIELD(R, key, member, required)                                                      \
  ::core::Field<R> {                                                                                \
    key, required, [](const ::core::JNode& n, R& r) -> ::core::Status { return ::core::read_into(n, r.member); } \
  }
