/*
 * Sends the AI-skill feature's HTTP POST requests through core::http. Both entry points first
 * check the caller's headers with check_request_headers, then build the request with make_request.
 * aiskill_http_post_non_streaming holds the whole reply in memory and answers JSON with the
 * decoded body, lowercased headers and status. aiskill_http_post_stream relays the text of a 2xx
 * reply to the shell as chunk events tagged with the stream id, then a done or error event. For
 * any other status it keeps the start of the reply and sends it in one error event.
 */
#include "aiskill/relay.h"

#if defined(__SSE2__)
#endif

#include <chrono>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "core/http_client.h"
#include "terminals/text.h"
#include "aiskill/text_decode.h"
#include "terminals/utf8_pieces.h"

namespace aiskill {

namespace {

// An error reply is read only this far: its first 500 bytes of text never need more.
constexpr size_t kErrorBodyReadLimit = 1 << 20;
// A whole reply held in memory is refused beyond this.
constexpr size_t kWholeBodyLimit = 256u << 20;

// The characters allowed in a header name: ASCII letters, digits and the fifteen listed symbols.
bool is_token_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

core::http::Request make_request(const std::string& url, const HeaderMap& headers, const std::string& body,
                                 const std::atomic<bool>* cancel) {
  core::http::Request request;
  // Only a pointer to the flag is stored, so the flag must outlive the call to perform.
  request.cancel = cancel;
  request.method = "POST";
  request.url = url;
  for (const auto& [name, value] : headers) request.headers.emplace_back(name, value);
  request.body = body;
  // No request may take longer than 900 seconds in all, however steadily bytes arrive.
  request.total_timeout = std::chrono::seconds(900);
  // No byte at all for 900 seconds ends a wait on the reply.
  request.low_speed_bytes = 1;
  request.low_speed_time = std::chrono::seconds(900);
  return request;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Only tab and printable ASCII pass; a header that fails keeps its name with an empty value.
bool printable_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

// Names match without regard to case, and the last Content-Type wins; the result is empty when
// there is none.
std::string content_type_of(const core::http::Headers& headers) {
  std::string found;
  for (const auto& [name, value] : headers) {
    if (lower_ascii(name) == "content-type") found = value;
  }
  return found;
}

void emit_payload(shell::Shell& shell, std::string_view event, std::string payload) { shell.emit(event, payload); }

}  // namespace

core::Status check_request_headers(const HeaderMap& headers) {
  for (const auto& [name, value] : headers) {
    bool name_ok = !name.empty();
    // Example: "X-Api-Key" passes, while "X Api" fails on the space; value bytes from 0x80 up are
    // allowed.
    for (unsigned char c : name) name_ok = name_ok && is_token_char(c);
    if (!name_ok) return core::fail(fmt::format("invalid HTTP header name {}", core::quote(name)));
    for (unsigned char c : value) {
      if ((c < 0x20 && c != '\t') || c == 0x7F)
        return core::fail(fmt::format("invalid HTTP header value for {}", name));
    }
  }
  return {};
}

core::Result<core::json> aiskill_http_post_non_streaming(const std::string& url, const HeaderMap& headers,
                                                         const std::string& body, const std::atomic<bool>* cancel) {
  if (auto st = check_request_headers(headers); !st) return core::fail("HTTP request failed: " + st.error());
  // head_seen separates a failure while reading the reply from one before any reply came, which
  // gives a different error text.
  bool head_seen = false;
  bool too_large = false;
  std::string reply;
  core::http::Handlers handlers;
  handlers.on_head = [&](const core::http::ResponseHead&) {
    head_seen = true;
    return true;
  };
  handlers.on_body = [&](std::string_view piece) {
    if (reply.size() + piece.size() > kWholeBodyLimit) {
      too_large = true;
      return false;
    }
    reply.append(piece);
    return true;
  };
  auto outcome = core::http::perform(make_request(url, headers, body, cancel), handlers);
  if (!outcome) {
    if (head_seen) return core::fail("Failed to read response: " + outcome.error());
    return core::fail("HTTP request failed: " + outcome.error());
  }
  if (too_large) return core::fail(fmt::format("Failed to read response: the body exceeds {} bytes", kWholeBodyLimit));

  core::json reply_headers = core::json::object();
  for (const auto& [name, value] : outcome->head.headers)
    reply_headers[terminals::to_utf8_lossy(lower_ascii(name))] = printable_header_value(value) ? value : std::string();
  core::json result = core::json::object();
  result["body"] = decode_body_text(reply, content_type_of(outcome->head.headers));
  result["headers"] = std::move(reply_headers);
  result["status"] = outcome->head.status;
  return result;
}

core::Status aiskill_http_post_stream(shell::Shell& shell, const std::string& url, const HeaderMap& headers,
                                      const std::string& body, const std::string& stream_id,
                                      const std::atomic<bool>* cancel) {
  if (auto st = check_request_headers(headers); !st) return core::fail("HTTP request failed: " + st.error());
  std::string id_json;
  // The stream id is quoted once and reused in every event.
  core::append_quoted_utf8(id_json, stream_id);

  bool head_seen = false;
  bool success = false;
  long status = 0;
  std::string error_body;
  terminals::Utf8PieceDecoder decoder;
  std::string payload;
  auto send_text = [&](std::string_view text) {
    // Each piece from split_at_char_boundaries, limited by kStreamChunkLimit, goes out as its own
    // chunk event; the payload buffer is reused for each one.
    for (std::string_view part : terminals::split_at_char_boundaries(text, kStreamChunkLimit)) {
      payload.clear();
      payload += "{\"chunk\":";
      core::append_quoted_utf8(payload, part);
      payload += ",\"stream_id\":";
      payload += id_json;
      payload += '}';
      emit_payload(shell, "aiskill-stream-chunk", payload);
    }
  };

  core::http::Handlers handlers;
  handlers.on_head = [&](const core::http::ResponseHead& head) {
    head_seen = true;
    status = head.status;
    // Only 2xx statuses count as success; this decides whether body pieces are relayed or kept as
    // error text.
    success = status >= 200 && status <= 299;
    return true;
  };
  // What arrives together goes out as one event: the text of the pieces read in one pass is
  // sent when the client next waits for the peer (or once it fills an event), so a reply of
  // many tiny pieces does not become as many events, and a slow one is relayed without delay.
  std::string unsent;
  auto flush = [&] {
    if (unsent.empty()) return;
    send_text(unsent);
    unsent.clear();
  };
  handlers.on_tick = [&] {
    flush();
    return true;
  };
  handlers.on_body = [&](std::string_view piece) {
    if (success) {
      // Text from decoder.feed is queued; whatever decoder.finish returns is sent after the last
      // piece.
      unsent += decoder.feed(piece);
      if (unsent.size() >= kStreamChunkLimit) flush();
      return true;
    }
    // At most kErrorBodyReadLimit bytes are kept: with 1,048,000 held and a 1,000-byte piece, only
    // 576 are appended and false ends the reading.
    error_body.append(piece.substr(0, kErrorBodyReadLimit - std::min(error_body.size(), kErrorBodyReadLimit)));
    return error_body.size() < kErrorBodyReadLimit;
  };
  auto outcome = core::http::perform(make_request(url, headers, body, cancel), handlers);
  // A failure before any reply head sends no event at all and only answers the error.
  if (!outcome && !head_seen) return core::fail("HTTP request failed: " + outcome.error());

  if (success) {
    // Queued text goes out before the done or error event, so the events keep their order.
    flush();
    if (!outcome) {
      std::string error = outcome.error();
      std::string event = "{\"error\":";
      core::append_quoted_utf8(event, error);
      event += ",\"stream_id\":" + id_json + "}";
      emit_payload(shell, "aiskill-stream-error", event);
      return core::fail("Stream read error: " + error);
    }
    send_text(decoder.finish());
    emit_payload(shell, "aiskill-stream-done", "{\"stream_id\":" + id_json + "}");
    return {};
  }

  // When the error reply could not be read in full, the event carries an empty body together with
  // the status from the head.
  std::string text = outcome ? decode_body_text(error_body, content_type_of(outcome->head.headers)) : std::string();
  std::string_view kept = terminals::utf8_prefix(text, kErrorBodyLimit);
  std::string event = "{\"body\":";
  core::append_quoted_utf8(event, kept);
  // In fmt "}}" stands for one brace, so for status 404 the event ends
  // ',"status":404,"stream_id":"abc"}'.
  event += fmt::format(",\"status\":{},\"stream_id\":{}}}", status, id_json);
  emit_payload(shell, "aiskill-stream-error", event);
  // The returned error repeats the status and the same kept text that the event carries.
  return core::fail(fmt::format("HTTP {}: {}", status, kept));
}

}  // namespace aiskill
