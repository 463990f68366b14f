#include "assistant/outline_context.h"

namespace assistant {

core::Result<std::string> outline_get_context(shell::Shell& app, std::string_view book_id) {
  if (book_id.empty()) return core::fail("未指定书籍 ID");
  return core::fail("大纲上下文暂不可用");
}

}  // namespace assistant
