#pragma once
// One chat turn: the streaming agent loop and the task around it.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "assistant/api_config.h"
#include "assistant/chat_state.h"
#include "core/json_write.h"
#include "core/result.h"
#include "shell/shell.h"

namespace assistant {

struct TurnSetup {
  shell::Shell* shell = nullptr;
  ChatState* state = nullptr;
  std::vector<core::json> messages;
  std::string system_prompt;
  ApiConfig config;
  std::string book_id;  // one plain folder name, or empty
  std::shared_ptr<StopSignal> stop;
  std::string assistant_entry_id;
  uint64_t generation = 0;  // the conversation's generation that accepted the message
  uint64_t api_epoch = 0;   // the API message list's epoch when the turn was built
  TurnLimits limits;
  ToolExecutor executor;
  std::shared_ptr<TurnChanges> changes;  // the bound book's outline changes, for undo
};

struct TurnResult {
  std::string text;
  std::vector<core::json> messages;
};

// Posts the conversation, reads the streamed answer, runs the tools it asks for and feeds
// their results back, until the model answers without tools or a limit is hit.
core::Result<TurnResult> process_stream(TurnSetup& turn);

// The stream task: runs the loop, then stores the answer and frees the chat (only when no
// newer message took the chat meanwhile, and the history was not cleared or undone).
void run_chat_stream_task(TurnSetup turn);

}  // namespace assistant
