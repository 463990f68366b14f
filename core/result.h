#pragma once
// Errors travel as values: the string is the exact text the user or caller sees.
#include <expected>
#include <string>

namespace core {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace core
