#pragma once
// The planning material of a book as one Markdown text for the model: the outline workshop, the
// worldview bound to the book and the inspiration cards of that worldview. Reads only.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "shell/shell.h"

namespace assistant {

// One line for the chat debug log.
using DebugSink = std::function<void(const std::string&)>;

// A text of at most `limit` UTF-8 bytes whole; a longer one as its shortest run of whole
// characters longer than `limit` bytes, then "...(共N字)" with the whole text's character count.
std::string truncate_for_context(std::string_view text, size_t limit);

struct InspirationCard {
  std::string id;
  std::string title;
  std::string type;
  std::string world;
  std::string worldview_id;
  std::string worldview_title;
  std::string content;
};

// The cards of the first existing card folder below HOME, in listing order; unreadable or
// malformed files are skipped.
std::vector<InspirationCard> read_inspiration_cards();

// The context text, "未指定书籍 ID" for an empty id, or the workshop's load error unchanged.
// `worldview_content` copies the chat's worldview text (under its lock) when called.
core::Result<std::string> build_outline_context(std::string_view book_id,
                                                const std::function<std::string()>& worldview_content,
                                                const DebugSink& debug);

// The same for the chat of the application: its worldview text and its debug log.
core::Result<std::string> outline_get_context(shell::Shell& app, std::string_view book_id);

}  // namespace assistant
