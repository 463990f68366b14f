#include "assistant/chat_records.h"

namespace assistant {

core::ojson to_json(const ToolCall& call) {
  core::ojson out = core::ojson::object();
  out["id"] = call.id;
  out["name"] = call.name;
  // The input is a free-form value: its keys stay in ascending order.
  out["input"] = core::ojson::parse(core::to_compact(call.input));
  if (call.output) out["output"] = *call.output;
  return out;
}

core::ojson to_json(const ChatMessage& message) {
  core::ojson out = core::ojson::object();
  out["id"] = message.id;
  out["role"] = message.role;
  out["content"] = message.content;
  out["timestamp"] = message.timestamp;
  if (message.tool_calls) {
    core::ojson calls = core::ojson::array();
    for (const auto& c : *message.tool_calls) calls.push_back(to_json(c));
    out["tool_calls"] = std::move(calls);
  }
  if (message.error) out["error"] = *message.error;
  return out;
}

}  // namespace assistant
