#pragma once
// One call of a built-in command ("plugin:<group>|<command>") after the grant allowed it.
#include <functional>
#include <string>
#include <string_view>

#include "core/json_write.h"
#include "core/result.h"

namespace shell::gtk {

// Answers a call exactly once: compact JSON text, or the error text.
using Respond = std::function<void(core::Result<std::string>)>;

struct BuiltinCall {
  std::string name;  // full name as called
  std::string group;
  std::string command;
  core::json args = core::json::object();
  Respond respond;
};

// Argument helpers: the error names the key, like the dispatcher's own texts.
core::Result<std::string> text_arg(const core::json& args, std::string_view key);
std::string optional_text_arg(const core::json& args, std::string_view key, std::string fallback = {});
bool flag_arg(const core::json& args, std::string_view key, bool fallback = false);

std::string command_not_found(std::string_view name);
std::string not_available_on_linux(std::string_view name);

}  // namespace shell::gtk
