#pragma once
// The records of the chat: history entries and the tool calls the model asks for.
#include <optional>
#include <string>
#include <vector>

#include "core/json_write.h"

namespace assistant {

struct ToolCall {
  std::string id;  // the model's tool-use id
  std::string name;
  core::json input;
  std::optional<std::string> output;
};

struct ChatMessage {
  std::string id;
  std::string role;  // "user" or "assistant"
  std::string content;
  std::string timestamp;                        // local RFC 3339
  std::optional<std::vector<ToolCall>> tool_calls;  // present (empty) on assistant entries
  std::optional<std::string> error;             // never set
};

// Keys in declared order; absent optionals are left out.
core::ojson to_json(const ToolCall& call);
core::ojson to_json(const ChatMessage& message);

}  // namespace assistant
