/*
 * Asks a model service for one completion of a world-setting prompt and answers its text. Both
 * entry points settle the key, base address and model (request values first, else the discovered
 * configuration). They then pick a protocol and address, build headers and a JSON body, and post
 * through one sender that retries only when no reply came and accepts only 2xx statuses. The text
 * is sought in several reply shapes in turn: a first choice's message, a content array (or, in the
 * longer entry point, a content string), an output text, and an output's first choice. The longer
 * entry point picks its protocol from provider, API style and address and can add thinking
 * options; the shorter one always posts to the messages address with fixed sampling values.
 */
#include "assistant/world_setting_completion.h"

#include <fmt/format.h>

#include <thread>

#include "assistant/debug_log.h"
#include "assistant/service_address.h"
#include "assistant/text_cuts.h"
#include "core/http_client.h"
#include "core/ids.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/text_space.h"

namespace assistant {

namespace {

// Matched as a substring of the settled base address, both to pick the protocol and to pick the
// token header.
constexpr const char* kAnthropicHost = kPublicAnthropicHost;
// Each entry point prefixes its debug lines with its own tag; content_block_text logs under
// `kLong` only.
constexpr const char* kLong = "[world_setting_completion_with_max_tokens]";
constexpr const char* kShort = "[world_setting_completion]";

struct Settings {
  std::string api_key;
  std::string base_url;
  std::string model;
};

// An absent value and a value of only blank space both count as not filled.
bool filled(const std::optional<std::string>& value) { return value && !core::is_blank(*value); }

// When all three are filled, the configuration is never loaded, so a missing one does not matter.
// Otherwise each value the request carries, filled or not, replaces the discovered one: with only
// `model` given, the key and base address come from the configuration.
core::Result<Settings> settle_unchecked(const WorldSettingRequest& request, const CompletionEnvironment& environment) {
  if (filled(request.api_key) && filled(request.base_url) && filled(request.model)) {
    return Settings{*request.api_key, *request.base_url, *request.model};
  }
  auto discovered = load_api_config(environment.places, environment.debug);
  if (!discovered) return core::fail(discovered.error());
  Settings settings{discovered->api_key, discovered->base_url, discovered->model};
  if (request.api_key) settings.api_key = *request.api_key;
  if (request.base_url) settings.base_url = *request.base_url;
  if (request.model) settings.model = *request.model;
  return settings;
}

// The settings, with the base address read by the chat's rule.
core::Result<Settings> settle(const WorldSettingRequest& request, const CompletionEnvironment& environment) {
  // Any failure of `service_base` is answered as it is; on success the base address becomes what
  // it answers.
  auto settings = settle_unchecked(request, environment);
  if (!settings) return settings;
  auto base = service_base(settings->base_url);
  if (!base) return core::fail(base.error());
  settings->base_url = std::move(*base);
  return settings;
}

// Checks bytes, so UTF-8 text, whose multibyte sequences use only bytes of 0x80 and above, passes.
bool has_control(std::string_view value) {
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Holds the environment by reference; callers build it as a temporary for one `post` call.
struct Attempts {
  const char* tag;
  std::string_view read_failure;  // what a reply that cannot be read whole fails with
  const CompletionEnvironment& environment;
};

// Up to three attempts; only a missing response is retried. A reply that arrived but whose
// body broke off or ran over the size limit is final: asking again would bill again.
core::Result<core::http::Reply> send(const core::http::Request& request, const Attempts& attempts) {
  std::string last_error;
  // Waits `first_retry_wait` after attempt 1 and `second_retry_wait` after attempt 2; attempt 3
  // fails at once with the last error.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    auto reply = core::http::fetch_reply(request, attempts.environment.reply_limit);
    if (reply) return reply;
    last_error = reply.error();
    if (attempt == 3) break;
    attempts.environment.debug(fmt::format("{} attempt {} failed: {}, retrying...", attempts.tag, attempt, last_error));
    std::this_thread::sleep_for(attempt == 1 ? attempts.environment.first_retry_wait
                                             : attempts.environment.second_retry_wait);
  }
  return core::fail(fmt::format("API 请求失败（重试3次）: {}", last_error));
}

core::Result<core::http::Request> build_request(const std::string& url, const core::http::Headers& headers,
                                                const core::json& body, const CompletionEnvironment& environment) {
  // Nothing is sent when a header value holds a control byte; the failure names the header but not
  // its value, which may be the token.
  for (const auto& [name, value] : headers) {
    if (has_control(value)) return core::fail(fmt::format("请求头 {} 含有控制字符，已拒绝发送", name));
  }
  core::http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = headers;
  request.body = core::to_compact(body);
  request.same_origin_redirects = true;  // the token, billing headers and prompt stay with the service
  request.total_timeout = environment.request_timeout;
  request.low_speed_bytes = 1;
  request.low_speed_time = environment.read_timeout;
  return request;
}

// Sends the request (up to three attempts) and answers the body of a 2xx reply; any other
// status is the "API 错误" failure, logged under the command's tag.
core::Result<std::string> post(const std::string& url, const core::http::Headers& headers, const core::json& body,
                               const Attempts& attempts) {
  const CompletionEnvironment& environment = attempts.environment;
  auto request = build_request(url, headers, body, environment);
  if (!request) return core::fail(request.error());
  // Fails only when no reply arrived in any of the three attempts.
  auto reply = send(*request, attempts);
  if (!reply) return core::fail(reply.error());
  // Checked before the status, so a refused redirect fails with its own text rather than as a
  // non-2xx status.
  if (reply->refused_redirect) {
    std::string text = core::http::refused_redirect_text(*reply->refused_redirect);
    environment.debug(fmt::format("{} API error: {}", attempts.tag, text));
    return core::fail(text);
  }
  core::http::Response& response = reply->response;
  // For example a 429 reply fails with the status and its reason, followed by the body, and is
  // logged under the caller's tag.
  if (response.status < 200 || response.status > 299) {
    // An error reply whose body cannot be read counts as one with an empty body.
    if (reply->body_error) response.body.clear();
    std::string status = status_with_reason(response.status);
    environment.debug(fmt::format("{} API error: {} {}", attempts.tag, status, response.body));
    return core::fail(fmt::format("API 错误 {}: {}", status, response.body));
  }
  // A 2xx reply whose body broke off fails with the caller's `read_failure` text, then the body
  // error.
  if (reply->body_error) return core::fail(fmt::format("{}: {}", attempts.read_failure, *reply->body_error));
  return std::move(response.body);
}

void add_billing(core::http::Headers& headers, const WorldSettingRequest& request, const std::string& request_id) {
  // All three fields are needed; if any is missing, none of the four billing headers is sent.
  if (!request.user_id || !request.module || !request.operation_id) return;
  headers.emplace_back("X-Plotwick-User-Id", *request.user_id);
  headers.emplace_back("X-Plotwick-Module", *request.module);
  // The id is made once per `service_headers` call, so the retries of one request carry the same
  // id.
  headers.emplace_back("X-Plotwick-Request-Id", request_id);
  headers.emplace_back("X-Plotwick-Operation-Id", *request.operation_id);
}

// The token as the messages protocol takes it (x-api-key) or as a bearer token, then the
// billing headers.
core::http::Headers service_headers(bool api_key_header, const std::string& api_key,
                                    const WorldSettingRequest& request) {
  core::http::Headers headers{{"content-type", "application/json"}};
  // The messages protocol takes the version header and the `x-api-key` header; any other protocol
  // gets a bearer `authorization` header.
  if (api_key_header) {
    headers.emplace_back("anthropic-version", "2023-06-01");
    headers.emplace_back("x-api-key", api_key);
  } else {
    headers.emplace_back("authorization", "Bearer " + api_key);
  }
  add_billing(headers, request, core::new_uuid_v4());
  return headers;
}

core::json user_messages(const std::string& prompt) {
  return core::json::array({core::json{{"role", "user"}, {"content", prompt}}});
}

// Follows each key through nested objects and answers the final node only when it is a string: on
// {"type": 5}, text_at(block, {"type"}) is null.
const core::json* text_at(const core::json& value, std::initializer_list<const char*> path) {
  const core::json* node = &value;
  for (const char* key : path) {
    if (!node->is_object()) return nullptr;
    auto it = node->find(key);
    if (it == node->end()) return nullptr;
    node = &*it;
  }
  return node->is_string() ? node : nullptr;
}

// Only the first element of a non-empty `choices` array is looked at.
const core::json* first_choice_text(const core::json& value) {
  if (!value.is_object()) return nullptr;
  auto choices = value.find("choices");
  if (choices == value.end() || !choices->is_array() || choices->empty()) return nullptr;
  return text_at((*choices)[0], {"message", "content"});
}

// The same shape as first_choice_text, one level down under `output`.
const core::json* output_choice_text(const core::json& value) {
  if (!value.is_object()) return nullptr;
  auto output = value.find("output");
  if (output == value.end()) return nullptr;
  return first_choice_text(*output);
}

// Rule 2: the first "text" block, else the first block with a text, else nothing.
const core::json* content_block_text(const core::json& content, const DebugSink* log) {
  // For blocks [{"type":"thinking","text":"a"}, {"type":"text","text":"b"}] the answer is "b";
  // without the second block it would be "a".
  const core::json* any = nullptr;
  for (size_t i = 0; i < content.size(); ++i) {
    const auto& block = content[i];
    const core::json* type = block.is_object() ? text_at(block, {"type"}) : nullptr;
    // A missing or non-string type prints "unknown"; text_at only answers string nodes, so
    // `get<std::string>` always has a string.
    if (log) (*log)(fmt::format("{} content[{}]: type={}", kLong, i, type ? type->get<std::string>() : "unknown"));
    const core::json* text = block.is_object() ? text_at(block, {"text"}) : nullptr;
    if (text && type && *type == "text") return text;
    if (text && !any) any = text;
  }
  return any;
}

// Lists the reply's top-level keys, each passed through `core::quote`, joined by ", " inside
// "Some([" and "])"; a reply that is not an object prints "None".
std::string keys_debug(const core::json& reply) {
  if (!reply.is_object()) return "None";
  std::string out = "Some([";
  bool first = true;
  for (auto it = reply.begin(); it != reply.end(); ++it) {
    if (!first) out += ", ";
    first = false;
    out += core::quote(it.key());
  }
  return out + "])";
}

// Names the reply's shape for the debug log, such as "array[2 blocks: thinking, text]"; blocks
// without a string type add to the count but not the list.
std::string content_kind(const core::json& reply) {
  if (!reply.is_object()) return "unknown";
  auto content = reply.find("content");
  if (content != reply.end() && content->is_array()) {
    std::string types;
    for (const auto& block : *content) {
      if (const core::json* type = block.is_object() ? text_at(block, {"type"}) : nullptr) {
        if (!types.empty()) types += ", ";
        types += type->get<std::string>();
      }
    }
    return fmt::format("array[{} blocks: {}]", content->size(), types);
  }
  if (content != reply.end() && content->is_string()) return "string";
  if (reply.contains("choices")) return "choices format";
  if (reply.contains("output")) return "output format";
  return "unknown";
}

}  // namespace

// The "/anthropic" segment is added only for the "deepseek" provider on the messages protocol, and
// only when the base does not already hold it; then "/v1/messages" or "/v1/chat/completions"
// follows.
std::string completion_address(std::string_view base_url, bool messages_protocol, bool deepseek) {
  std::string base = joinable_service_base(base_url);
  if (deepseek && messages_protocol && base.find("/anthropic") == std::string::npos) base += "/anthropic";
  return base + (messages_protocol ? "/v1/messages" : "/v1/chat/completions");
}

core::Result<std::string> world_setting_completion_with_max_tokens(const WorldSettingRequest& request,
                                                                   const CompletionEnvironment& environment) {
  const DebugSink& debug = environment.debug;
  auto settings = settle(request, environment);
  if (!settings) return core::fail(settings.error());
  // No log line carries the token, discovered or given, even when the service echoes it.
  remember_log_secret(settings->api_key);
  std::string provider = request.provider.value_or("");
  std::string api_style = request.api_style.value_or("");
  bool messages;
  // Provider "ali" or API style "anthropic" means the messages protocol; any other non-empty style
  // means chat completions; with no style, the base address decides.
  if (provider == "ali" || api_style == "anthropic") {
    messages = true;
  } else if (!api_style.empty()) {
    messages = false;
  } else {
    messages = settings->base_url.find(kAnthropicHost) != std::string::npos ||
               settings->base_url.find("/anthropic") != std::string::npos;
  }
  std::string url = completion_address(settings->base_url, messages, provider == "deepseek");
  // A non-zero `context_length_limit` caps this: a limit of 2000 sends 2000, while a limit of 8000
  // leaves 4096 (with no `max_tokens` given).
  uint32_t max_tokens = request.max_tokens.value_or(4096);
  debug(fmt::format("{} URL: {}, model: {}, max_tokens: {}, prompt_len: {}, provider: {}, api_style: {}", kLong, url,
                    settings->model, max_tokens, request.prompt.size(), provider, api_style));

  core::http::Headers headers = service_headers(messages, settings->api_key, request);

  core::json body = core::json::object();
  body["model"] = settings->model;
  body["max_tokens"] = max_tokens;
  body["messages"] = user_messages(request.prompt);
  body["temperature"] = 0.85;
  body["top_p"] = 0.9;
  if (request.context_length_limit && *request.context_length_limit != 0) {
    body["max_tokens"] = std::min(*request.context_length_limit, max_tokens);
  }
  bool thinking = request.enable_thinking.value_or(false);
  // The "ali" thinking flag keeps the sampling values.
  if (provider == "ali" && thinking) {
    body["enable_thinking"] = true;
    debug(fmt::format("{} 阿里云深度思考模式已开启", kLong));
  }
  // The effort defaults to "high" and goes under `output_config` on the messages protocol, or as
  // `reasoning_effort` otherwise; temperature and top_p are then removed from the body.
  if (provider == "deepseek" && thinking) {
    std::string effort = request.reasoning_effort.value_or("high");
    body["thinking"] = core::json{{"type", "enabled"}};
    if (messages) {
      body["output_config"] = core::json{{"effort", effort}};
      debug(fmt::format("{} DeepSeek 深度思考模式已开启（Anthropic 风格, effort={}）", kLong, effort));
    } else {
      body["reasoning_effort"] = effort;
      debug(fmt::format("{} DeepSeek 深度思考模式已开启（OpenAI 风格, effort={}）", kLong, effort));
    }
    body.erase("temperature");
    body.erase("top_p");
  }

  auto replied = post(url, headers, body, {kLong, "读取响应失败", environment});
  if (!replied) return core::fail(replied.error());
  const std::string& text = *replied;
  // The log shows only the first 200 characters, passed through `redacted_for_log`; the failure
  // itself carries just the parse error.
  auto parsed = core::parse_json(text);
  if (!parsed) {
    debug(fmt::format("{} JSON 解析失败: {}, 原始前200字符: {}", kLong, parsed.error(), first_chars(redacted_for_log(text), 200)));
    return core::fail(fmt::format("解析响应失败: {}", parsed.error()));
  }
  const core::json& reply = *parsed;
  debug(fmt::format("{} 响应 keys: {}, content_type: {}", kLong, keys_debug(reply), content_kind(reply)));

  // The shapes are tried in this order, and the first string found is the answer.
  const core::json* answer = first_choice_text(reply);
  if (!answer && reply.is_object()) {
    auto content = reply.find("content");
    if (content != reply.end() && content->is_array()) {
      answer = content_block_text(*content, &debug);
      // A content array with no text fails at once; the `output` shapes are not tried.
      if (!answer) {
        debug(fmt::format("{} 无法从 content 数组提取 text, 完整响应长度: {}", kLong, text.size()));
        return core::fail(
            fmt::format("无法解析 API 响应内容（content 数组中未找到 text 块），响应前500字符：{}", first_chars(text, 500)));
      }
    } else if (content != reply.end() && content->is_string()) {
      // A content that is itself a string is the answer as it stands.
      answer = &*content;
    }
  }
  // Next, a string at `output.text`, then `output.choices[0].message.content`.
  if (!answer) answer = text_at(reply, {"output", "text"});
  if (!answer) answer = output_choice_text(reply);
  if (!answer) {
    debug(fmt::format("{} 无法解析, 完整响应长度: {}", kLong, text.size()));
    return core::fail(fmt::format("无法解析 API 响应内容，响应前500字符：{}", first_chars(text, 500)));
  }
  std::string result = answer->get<std::string>();
  debug(fmt::format("{} 成功, 长度: {}", kLong, result.size()));
  return result;
}

core::Result<std::string> world_setting_completion(const WorldSettingRequest& request,
                                                   const CompletionEnvironment& environment) {
  const DebugSink& debug = environment.debug;
  auto settings = settle(request, environment);
  if (!settings) return core::fail(settings.error());
  // No log line carries the token, discovered or given, even when the service echoes it.
  remember_log_secret(settings->api_key);
  // Always the messages address, with no "deepseek" segment.
  std::string url = completion_address(settings->base_url, true, false);
  debug(fmt::format("{} URL: {}, model: {}, prompt_len: {}", kShort, url, settings->model, request.prompt.size()));

  // The header style follows the host alone: only a base address holding the public host sends
  // `x-api-key`, and any other base sends a bearer token while still posting to the messages
  // address.
  core::http::Headers headers =
      service_headers(settings->base_url.find(kAnthropicHost) != std::string::npos, settings->api_key, request);
  core::json body = core::json::object();
  body["model"] = settings->model;
  body["max_tokens"] = 4096;
  body["messages"] = user_messages(request.prompt);
  // The sampling values and the 4096 token bound are fixed here; the request's own options are not
  // read.
  body["temperature"] = 0.99;
  body["top_p"] = 0.7;

  auto replied = post(url, headers, body, {kShort, "解析响应失败", environment});
  if (!replied) return core::fail(replied.error());
  auto parsed = core::parse_json(*replied);
  // A reply that is not JSON fails without a log line.
  if (!parsed) return core::fail(fmt::format("解析响应失败: {}", parsed.error()));
  const core::json& reply = *parsed;
  // The failure text holds the compact reply cut by `cut_at_boundary` to 500; the full compact
  // reply is logged only when `log` is true.
  auto unparsable = [&](bool log) -> std::unexpected<std::string> {
    std::string compact = core::to_compact(reply);
    if (log) debug(fmt::format("{} 无法解析, 完整响应: {}", kShort, compact));
    return core::fail(fmt::format("无法解析 API 响应内容，原始响应：{}", cut_at_boundary(compact, 500)));
  };
  const core::json* answer = first_choice_text(reply);
  if (!answer && reply.is_object()) {
    auto content = reply.find("content");
    // A string `content` is not taken here; such a reply goes on to the `output` shapes.
    if (content != reply.end() && content->is_array()) {
      answer = content_block_text(*content, nullptr);
      // A content array with no text block fails without logging the reply.
      if (!answer) return unparsable(false);
    }
  }
  if (!answer) answer = text_at(reply, {"output", "text"});
  if (!answer) answer = output_choice_text(reply);
  if (!answer) return unparsable(true);
  std::string result = answer->get<std::string>();
  debug(fmt::format("{} 成功, 长度: {}", kShort, result.size()));
  return result;
}

}  // namespace assistant
