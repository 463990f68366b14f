#pragma once
// The service settings of one request of the assistant.
#include <optional>
#include <string>

namespace assistant {

struct ApiConfig {
  std::string api_key;
  std::string base_url;  // used unchanged
  std::string model;
  std::string source;  // "newapi-user-token" for the chat
  std::optional<std::string> user_id;
  std::optional<std::string> module;
  std::optional<std::string> operation_id;

  bool has_billing() const { return user_id && module && operation_id; }
};

// The host that takes the token in `x-api-key` rather than `Authorization: Bearer`.
inline constexpr const char* kPublicAnthropicHost = "api.anthropic.com";

// "401 Unauthorized": the status code and its standard reason phrase.
std::string status_with_reason(long status);

}  // namespace assistant
