/*
 * Argument readers and error texts shared by the built-in commands.
 */
#include "shell/gtk/builtin_call.h"

#include <fmt/format.h>

namespace shell::gtk {

// A non-object args and a missing key fail with the same text; a value that is not a string fails
// with a type error.
core::Result<std::string> text_arg(const core::json& args, std::string_view key) {
  if (!args.is_object()) return core::fail(fmt::format("missing required key {}", key));
  auto it = args.find(key);
  if (it == args.end()) return core::fail(fmt::format("missing required key {}", key));
  if (!it->is_string()) return core::fail(fmt::format("invalid type for key {}, expected a string", key));
  return it->get<std::string>();
}

// Never fails: a non-object args, a missing key and a value of another type all give the fallback.
std::string optional_text_arg(const core::json& args, std::string_view key, std::string fallback) {
  if (!args.is_object()) return fallback;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

// Anything that is not a boolean falls back the same way.
bool flag_arg(const core::json& args, std::string_view key, bool fallback) {
  if (!args.is_object()) return fallback;
  auto it = args.find(key);
  if (it == args.end() || !it->is_boolean()) return fallback;
  return it->get<bool>();
}

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

std::string not_available_on_linux(std::string_view name) {
  return fmt::format("Command {} is not available on Linux", name);
}

}  // namespace shell::gtk
