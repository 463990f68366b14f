#pragma once
// The `chat-stream` event: the assistant's progress, one compact object tagged by `type`.
#include <string>
#include <string_view>

#include "assistant/chat_records.h"
#include "shell/shell.h"

namespace assistant {

inline constexpr std::string_view kChatStreamEvent = "chat-stream";

std::string message_start_payload(std::string_view content);
std::string delta_payload(std::string_view text);
std::string tool_call_payload(const ToolCall& call);
std::string tool_result_payload(std::string_view tool_call_id, std::string_view output);
std::string message_end_payload();
std::string error_payload(std::string_view message);

// Emits one payload as `chat-stream`; a failure to emit is ignored by every caller.
void emit_chat_stream(shell::Shell& shell, const std::string& payload);

}  // namespace assistant
