#pragma once
// Reading RFC 3339 date-times with any offset, as stored in version manifests.
#include <optional>
#include <string_view>

namespace safety {

// Nanoseconds since the Unix epoch (UTC) of an RFC 3339 date-time such as
// "2025-03-14T01:15:02.037+00:00" or "...Z"; nothing when the text is not one.
std::optional<__int128> parse_rfc3339_nanos(std::string_view text);

}  // namespace safety
