/*
 * Emits an event whose payload is the text quoted as a JSON string.
 */
#include "shell/shell.h"

#include "core/json_write.h"

namespace shell {

void emit_text_event(Shell& shell, std::string_view event, std::string_view text) {
  shell.emit(event, core::quote(text));
}

}  // namespace shell
