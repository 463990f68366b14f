#pragma once
// Random identifiers and Base64.
#include <string>
#include <string_view>

namespace core {

// A UUID version 4: 36 characters, lowercase, hyphenated.
std::string new_uuid_v4();

// Standard Base64 with padding.
std::string base64_encode(std::string_view bytes);

}  // namespace core
