#pragma once
// A short fingerprint of a text as the page holds it (UTF-16 code units), so that the page can
// name the saved chapter it started editing from without sending megabytes: its length in
// code units and a 64-bit hash, "<length>:<16 hex digits>". The page computes the same (see
// dist/lib/text_fingerprint.js); it tells texts apart, it is no protection against a forger.
#include <optional>
#include <string>
#include <string_view>

namespace safety {

// The fingerprint of UTF-8 `text`; nullopt when it is not valid UTF-8.
std::optional<std::string> text_fingerprint(std::string_view text);

}  // namespace safety
