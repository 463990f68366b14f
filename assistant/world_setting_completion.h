#pragma once
// One-shot completions for the front end's world-setting generator: one prompt, one answer,
// no streaming, tools or history.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "assistant/api_config.h"
#include "assistant/api_settings.h"
#include "assistant/outline_context.h"
#include "core/result.h"

namespace assistant {

struct WorldSettingRequest {
  std::string prompt;
  std::optional<uint32_t> max_tokens;
  std::optional<std::string> api_key;
  std::optional<std::string> base_url;
  std::optional<std::string> model;
  std::optional<std::string> provider;
  std::optional<bool> enable_thinking;
  std::optional<std::string> reasoning_effort;
  std::optional<std::string> api_style;
  std::optional<uint32_t> context_length_limit;
  std::optional<std::string> user_id;
  std::optional<std::string> module;
  std::optional<std::string> operation_id;
};

// What a completion needs around it; tests shorten the waits and point discovery elsewhere.
struct CompletionEnvironment {
  SettingsPlaces places = default_settings_places();
  DebugSink debug = [](const std::string&) {};
  std::chrono::milliseconds first_retry_wait{500};
  std::chrono::milliseconds second_retry_wait{1000};
  std::chrono::seconds request_timeout{600};
  std::chrono::seconds read_timeout{180};
  size_t reply_limit = size_t{64} << 20;  // a longer reply body is not read
};

// The general form: either protocol, a token limit and provider options.
core::Result<std::string> world_setting_completion_with_max_tokens(const WorldSettingRequest& request,
                                                                   const CompletionEnvironment& environment);

// The fixed form: messages protocol, 4096 tokens, fixed sampling; only prompt, the three
// settings and the billing identifiers of the request are used.
core::Result<std::string> world_setting_completion(const WorldSettingRequest& request,
                                                   const CompletionEnvironment& environment);

// The request address for a base address (trimmed, trailing "/" and "/v1..." endings removed).
std::string completion_address(std::string_view base_url, bool messages_protocol, bool deepseek);

}  // namespace assistant
