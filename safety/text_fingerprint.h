#pragma once
// A short fingerprint of a text as the page holds it, so that the page can name the saved
// chapter it started editing from without sending megabytes: its length in UTF-16 code units
// and the SHA-256 of its UTF-8 bytes, "<length>:<64 hex digits>". The page computes the same
// (see dist/lib/text_fingerprint.js). A cryptographic hash, so that no text can be made to
// pass for another and have a draft's edits applied to the wrong text.
#include <optional>
#include <string>
#include <string_view>

namespace safety {

// The fingerprint of UTF-8 `text`; nullopt when it is not valid UTF-8.
std::optional<std::string> text_fingerprint(std::string_view text);

}  // namespace safety
