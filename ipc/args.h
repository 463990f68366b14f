#pragma once
// Reading one named argument of a call into its kind, with the dispatcher's exact texts.
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/decode.h"
#include "core/jnode.h"
#include "core/path_text.h"
#include "ipc/invoke.h"

namespace ipc {

template <class T>
struct Arg {
  std::string_view key;
};

template <class T>
constexpr Arg<T> arg(std::string_view key) {
  return Arg<T>{key};
}

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Bytes are read straight from the payload: converting a large array element by element
// into the strict form would cost far more than the data.
core::Status read_bytes(const core::json& value, std::vector<uint8_t>& out);

// A kind that may be large (a list of many parts) reads itself from the payload in one pass
// through a `read_json_value` found beside it.
template <class T>
concept ReadsJsonValue = requires(const core::json& value, T& out) {
  { read_json_value(value, out) } -> std::same_as<core::Status>;
};

template <class T>
core::Status decode_value(const core::json& value, T& out) {
  if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
    return read_bytes(value, out);
  } else if constexpr (ReadsJsonValue<T>) {
    return read_json_value(value, out);
  } else {
    using core::read_into;
    return read_into(core::from_json(value), out);
  }
}

std::string wrap_arg_error(std::string_view key, std::string_view command, std::string_view inner);

// Reads argument `key` of `command` into `out`; on failure returns the wrapped error text.
template <class T>
core::Status read_arg(const Invoke& call, std::string_view command, std::string_view key, T& out) {
  for (const auto& deep : call.too_deep) {
    if (deep == key) return core::fail(wrap_arg_error(key, command, core::kNestingError));
  }
  if (std::holds_alternative<RawBytes>(call.payload)) {
    return core::fail(wrap_arg_error(
        key, command,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key)));
  }
  const core::json& payload = std::get<core::json>(call.payload);
  const core::json* member = nullptr;
  if (payload.is_object()) {
    auto it = payload.find(key);
    if (it != payload.end()) member = &*it;
  }
  if constexpr (is_optional<T>::value) {
    if (!member || member->is_null()) {
      out.reset();
      return {};
    }
    typename T::value_type value{};
    if (auto st = decode_value(*member, value); !st) return core::fail(wrap_arg_error(key, command, st.error()));
    out = std::move(value);
    return {};
  } else {
    if (!member)
      return core::fail(wrap_arg_error(key, command, fmt::format("command {} missing required key {}", command, key)));
    if (auto st = decode_value(*member, out); !st) return core::fail(wrap_arg_error(key, command, st.error()));
    return {};
  }
}

}  // namespace ipc
