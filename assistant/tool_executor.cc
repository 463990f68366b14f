#include "assistant/tool_executor.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

namespace assistant {

// The tools themselves are not built yet: every known tool answers that it is unavailable.
core::Result<std::string> execute_tool(const ToolInvocation& call) {
  static constexpr std::array<std::string_view, 9> kNames = {
      "execute_command",     "read_chapter",    "get_book_context",   "terminal_exec",        "get_outline_context",
      "get_plot_events",     "write_outline_file", "write_outline_volume", "delete_outline_volume"};
  for (auto name : kNames) {
    if (call.name == name) return core::fail(fmt::format("工具 {} 暂不可用", call.name));
  }
  return core::fail(fmt::format("Unknown tool: {}", call.name));
}

}  // namespace assistant
