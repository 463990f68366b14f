#include "assistant/chat_records.h"

namespace assistant {

namespace {

// The free-form value as a record value, its keys in the same (ascending) order. Members are
// appended to the ordered map's list directly: its own insert scans every earlier key, which
// made an input of many keys cost minutes. The depth is the reader's limit at most.
core::ojson ordered_copy(const core::json& value) {
  using Type = core::json::value_t;
  switch (value.type()) {
    case Type::object: {
      core::ojson out = core::ojson::object();
      auto& members = static_cast<core::ojson::object_t::Container&>(out.get_ref<core::ojson::object_t&>());
      members.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(it.key(), ordered_copy(*it));
      return out;
    }
    case Type::array: {
      core::ojson out = core::ojson::array();
      auto& elements = out.get_ref<core::ojson::array_t&>();
      elements.reserve(value.size());
      for (const auto& element : value) elements.push_back(ordered_copy(element));
      return out;
    }
    case Type::string: return value.get_ref<const std::string&>();
    case Type::boolean: return value.get<bool>();
    case Type::number_integer: return value.get<int64_t>();
    case Type::number_unsigned: return value.get<uint64_t>();
    case Type::number_float: return value.get<double>();
    default: return nullptr;
  }
}

}  // namespace

core::ojson to_json(const ToolCall& call) {
  core::ojson out = core::ojson::object();
  out["id"] = call.id;
  out["name"] = call.name;
  // The input is a free-form value: its keys stay in ascending order.
  out["input"] = ordered_copy(call.input);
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
