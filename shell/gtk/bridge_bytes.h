#pragma once
// Bytes in a page's call. The bridge sends each typed array or ArrayBuffer of the arguments as
// one line of Base64 text after the call's JSON text, leaves an empty string in its place and
// lists the places (JSON pointers under "/args") in the call's "base64" member: a megabyte as a
// JSON array of numbers would be four megabytes of text made on the page's thread. Here they
// become bytes again before the command reads them.
#include <optional>
#include <string_view>

#include "core/json_read.h"
#include "core/result.h"

namespace shell::gtk {

// Puts the bytes of `after` (the message after the call's line, if it goes on: one Base64 text
// a line) where `call` ("id", "cmd", "args", "base64") lists them, and removes the list; fails,
// naming the place, when the list, a place or a line is not what the bridge sends.
core::Status restore_call_bytes(core::json& call, std::optional<std::string_view> after);

}  // namespace shell::gtk
