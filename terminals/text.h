#pragma once
// Terminal output as plain text: the bytes are decoded as UTF-8 (each invalid sequence becomes
// U+FFFD) and run through a DEC VT500-style parser that keeps printed characters and line
// feeds; escape sequences, control sequences, strings and every other control are dropped.
#include <string>
#include <string_view>

namespace terminals {

std::string clean_terminal_output(std::string_view bytes);

// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace terminals
