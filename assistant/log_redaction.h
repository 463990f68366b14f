#pragma once
// What the debug log hides: the forms of a secret a line can hold, and the replacement itself.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace assistant {

inline constexpr std::string_view kRedacted = "[redacted]";

// The secret as given and without the white space around it (a service echoes a padded
// token trimmed, as header values are); forms shorter than four bytes are left out.
std::vector<std::string> log_secret_forms(std::string_view secret);

// The password in an address's user information ("http://user:SECRET@host/..."), if any.
std::optional<std::string> address_password(std::string_view address);

// The line with every occurrence of every secret replaced by "[redacted]", longer secrets
// first, so that no part of one is left beside the mark of a shorter one.
std::string redact_secrets(std::string line, std::vector<std::string> secrets);

}  // namespace assistant
