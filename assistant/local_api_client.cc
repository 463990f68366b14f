#include "assistant/local_api_client.h"


#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "assistant/api_config.h"
#include "core/files.h"
#include "core/http_client.h"
#include "core/json_read.h"
#include "core/text_space.h"
#include "store/paths.h"
#include "terminals/pty_runner.h"

namespace assistant {

bool home_folder_known();

namespace {

// The data root without stopping the program when no home folder exists.
std::optional<std::filesystem::path> data_root_if_home() {
  if (!home_folder_known()) return std::nullopt;
  return store::data_root();
}

std::optional<uint16_t> parse_port(std::string_view text) {
  text = core::trim_space(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

core::Result<std::string> send(const HttpClient& client, std::string_view method, std::string_view base,
                               std::string_view path, const core::json* body, std::stop_token stop) {
  core::http::Request request;
  request.method = std::string(method);
  request.url = fmt::format("{}/api/{}", base, path);
  request.follow_redirects = false;
  client.apply(request);
  if (auto root = data_root_if_home()) {
    // Missing token: the API answers 401, which the model reads like any other reply.
    if (auto token = core::read_file_bytes(*root / ".server-token")) {
      auto trimmed = core::trim_space(*token);
      if (!trimmed.empty()) request.headers.emplace_back("Authorization", fmt::format("Bearer {}", trimmed));
    }
  }
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = core::to_compact(*body);
  }
  std::string out;
  bool head_seen = false;
  std::optional<std::string> redirect;  // the status and target of a 3xx reply
  core::http::Handlers handlers;
  handlers.on_head = [&](const core::http::ResponseHead& head) {
    head_seen = true;
    if (head.status >= 300 && head.status <= 399) {
      const std::string* target = core::http::find_header(head.headers, "Location");
      redirect = fmt::format("{}，Location: {}", status_with_reason(head.status), target ? *target : "（无 Location）");
      return false;  // its body is no answer of the API
    }
    return true;
  };
  handlers.on_body = [&](std::string_view piece) {
    out.append(piece);
    return true;
  };
  // The loop abandons a call it gave up on; the transfer ends with it.
  handlers.on_tick = [&] { return !stop.stop_requested(); };
  handlers.tick = std::chrono::milliseconds(50);
  auto outcome = core::http::perform(request, handlers);
  // A redirect is not the API's answer (its routes never redirect): an empty body would read
  // as success, and following it could lead anywhere.
  if (redirect)
    return core::fail(fmt::format("HTTP {} failed: 本地 API 返回了重定向 {}，没有跟随；请确认本应用的本地 API 仍在该端口运行",
                                  method, *redirect));
  if (outcome && outcome->stopped) return core::fail(fmt::format("HTTP {} failed: {}", method, "request cancelled"));
  if (!outcome) {
    if (!head_seen) return core::fail(fmt::format("HTTP {} failed: {}", method, outcome.error()));
    return core::fail(fmt::format("Failed to read response: {}", outcome.error()));
  }
  return out;
}

}  // namespace

bool home_folder_known() {
  const char* home = std::getenv("HOME");
  return (home && *home) || !terminals::system_home_dir().empty();
}

core::Result<std::string> local_api_base_url() {
  auto root = data_root_if_home();
  if (!root) return core::fail("Could not find documents dir");
  auto text = core::read_file_bytes(*root / ".server-port");
  if (!text) return core::fail("Plotwick server not running. Please open Plotwick first.");
  auto port = parse_port(*text);
  if (!port) return core::fail("Invalid port in .server-port file");
  return fmt::format("http://127.0.0.1:{}", *port);
}

core::Result<std::string> local_api_get(const HttpClient& client, std::string_view base, std::string_view path,
                                        std::stop_token stop) {
  return send(client, "GET", base, path, nullptr, stop);
}
core::Result<std::string> local_api_post(const HttpClient& client, std::string_view base, std::string_view path,
                                         const core::json& body, std::stop_token stop) {
  return send(client, "POST", base, path, &body, stop);
}
core::Result<std::string> local_api_put(const HttpClient& client, std::string_view base, std::string_view path,
                                        const core::json& body, std::stop_token stop) {
  return send(client, "PUT", base, path, &body, stop);
}
core::Result<std::string> local_api_delete(const HttpClient& client, std::string_view base, std::string_view path,
                                           std::stop_token stop) {
  return send(client, "DELETE", base, path, nullptr, stop);
}

core::Result<core::json> parse_reply(const std::string& body) {
  auto reply = core::parse_json(body);
  if (!reply) return core::fail(fmt::format("Failed to parse response: {}", reply.error()));
  return reply;
}

std::string encode_url_part(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '_' || c == '.' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace assistant
