#pragma once
// What the debug log hides: the forms of a secret a line can hold, and the replacement itself.
#include <cstddef>
#include <cstdint>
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

// The length of the longest end of `text` that is the start of a secret (and shorter than
// it): text that may go on with the rest of that secret in a later piece.
size_t secret_start_at_end(std::string_view text, const std::vector<std::string>& secrets);

// Parts of secrets: a line cut off inside a secret, or a piece of a stream, can hold one
// without the whole. Every run of bytes in a line that is made of windows of kPieceBytes bytes
// found inside a secret is replaced by "[redacted]" (widened to whole characters).
class SecretPieces {
 public:
  static constexpr size_t kPieceBytes = 6;

  SecretPieces() = default;
  explicit SecretPieces(const std::vector<std::string>& secrets);
  std::string redact(std::string line) const;

 private:
  bool holds(uint64_t window) const;

  std::vector<uint64_t> windows_;      // sorted, each kPieceBytes bytes of a secret
  std::vector<uint64_t> seen_bits_;    // a quick filter over their hashes
};

}  // namespace assistant
