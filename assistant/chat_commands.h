#pragma once
// The chat's front-end commands. Each looks up the managed ChatState through the shell.
#include <optional>
#include <string>

#include "core/json_write.h"
#include "core/result.h"
#include "shell/shell.h"

namespace assistant {

struct SendMessageRequest {
  std::string message;
  std::string book_id;
  std::optional<std::string> chapter_id;
  std::optional<std::string> book_title;
  std::optional<std::string> chapter_title;
  std::optional<std::string> api_key;
  std::optional<std::string> base_url;
  std::optional<std::string> model;
  std::optional<std::string> user_id;
  std::optional<std::string> module;
  std::optional<std::string> operation_id;
};

core::Status chat_send_message(shell::Shell& shell, SendMessageRequest request);

// The history as a compact JSON list.
std::string chat_get_history(shell::Shell& shell);
void chat_clear_history(shell::Shell& shell);
void chat_stop_generation(shell::Shell& shell);
// The world setting of the running chat; with a book id, only that book's turns see it (it is
// not stored: a restart forgets it, and the page says so).
void chat_set_worldview_content(shell::Shell& shell, std::string content,
                                std::optional<std::string> book_id = std::nullopt);
core::ojson chat_get_config();
core::Status chat_update_config(std::string api_key, std::string base_url, std::string model);

// Takes back the last exchange: history, API messages and the outline files of its book.
core::Result<bool> chat_undo_last(shell::Shell& shell);

}  // namespace assistant
