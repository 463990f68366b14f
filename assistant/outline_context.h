#pragma once
// The outline context the model reads through its `get_outline_context` tool: the book's
// outline workshop, the worldview set with chat_set_worldview_content (ChatState) and the
// matching inspiration cards, as one Markdown text.
#include <string>
#include <string_view>

#include "core/result.h"
#include "shell/shell.h"

namespace assistant {

// `book_id` is one plain folder name or empty ("未指定书籍 ID").
core::Result<std::string> outline_get_context(shell::Shell& app, std::string_view book_id);

}  // namespace assistant
