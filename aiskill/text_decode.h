#pragma once
// Decoding a whole HTTP reply body as text the way web browsers do: the character set named
// by the Content-Type header (WHATWG labels), a byte-order mark overriding it, UTF-8 when
// none is named or the name is unknown, malformed input as U+FFFD.
#include <string>
#include <string_view>

namespace aiskill {

// The `charset` parameter of a Content-Type value, unquoted; empty when there is none.
std::string charset_of(std::string_view content_type);

// The body as UTF-8 text.
std::string decode_body_text(std::string_view body, std::string_view content_type);

}  // namespace aiskill
