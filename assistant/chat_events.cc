#include "assistant/chat_events.h"

namespace assistant {

namespace {

// `type` first, then the variant's keys: built by hand so that a delta costs one copy.
std::string tagged(std::string_view type) { return std::string(R"({"type":")").append(type).append("\""); }

}  // namespace

std::string message_start_payload(std::string_view content) {
  return tagged("message_start").append(R"(,"role":"user","content":)").append(core::quote(content)).append("}");
}

std::string delta_payload(std::string_view text) {
  return tagged("delta").append(R"(,"text":)").append(core::quote(text)).append("}");
}

std::string tool_call_payload(const ToolCall& call) {
  // The record's keys without its output; the input written as it is held (keys ascending),
  // not copied first: a model may send hundreds of thousands of keys.
  return tagged("tool_call")
      .append(R"(,"tool_call":{"id":)")
      .append(core::quote(call.id))
      .append(R"(,"name":)")
      .append(core::quote(call.name))
      .append(R"(,"input":)")
      .append(core::to_compact(call.input))
      .append("}}");
}

std::string tool_result_payload(std::string_view tool_call_id, std::string_view output) {
  return tagged("tool_result")
      .append(R"(,"tool_call_id":)")
      .append(core::quote(tool_call_id))
      .append(R"(,"output":)")
      .append(core::quote(output))
      .append("}");
}

std::string message_end_payload() { return tagged("message_end").append("}"); }

std::string error_payload(std::string_view message) {
  return tagged("error").append(R"(,"message":)").append(core::quote(message)).append("}");
}

void emit_chat_stream(shell::Shell& shell, const std::string& payload) { shell.emit(kChatStreamEvent, payload); }

}  // namespace assistant
