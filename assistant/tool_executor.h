#pragma once
// Running one tool call of the model. The agent loop calls the ChatState's executor (by
// default `execute_tool`) on a thread of its own and waits for it under the tool time limit;
// when the loop gives up on a call (time limit, stop, shutdown) it requests `stop` and drops
// the answer, so an executor should return soon after `stop` is requested.
#include <functional>
#include <stop_token>
#include <string>

#include "assistant/http_settings.h"
#include "core/json_write.h"
#include "core/result.h"
#include "shell/shell.h"

namespace assistant {

struct ToolInvocation {
  shell::Shell* shell = nullptr;  // for events; outlives the call
  HttpClient client;              // the ChatState's client limits
  std::string name;               // one of the nine tool names (or anything the model sent)
  core::json input;               // the parsed input, normally an object
  std::string book_id;            // the conversation's book: one plain folder name, or empty
  std::stop_token stop;
};

// The tool's output text, or its error text (the loop prefixes "Error: ").
using ToolExecutor = std::function<core::Result<std::string>(const ToolInvocation&)>;

core::Result<std::string> execute_tool(const ToolInvocation& call);

}  // namespace assistant
