#pragma once
// The program's one HTTP client, over libcurl: the body is streamed to a callback, only http
// and https are spoken (redirects included), no signals are used, "Expect:" is never sent, a
// body carries no Content-Type but the caller's, and a transfer can be cancelled through a flag.
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace core::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;  // sent when not empty, or always for POST/PUT/PATCH
  bool follow_redirects = true;
  long max_redirects = 10;
  // For requests that carry a credential: a redirect to another origin (scheme, host or port)
  // is not followed, so neither the headers nor the body go there; the transfer ends with
  // Outcome::refused_redirect.
  bool same_origin_redirects = false;
  // Zero means no limit.
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds total_timeout{0};
  // A transfer slower than low_speed_bytes per second for low_speed_time ends with an error.
  long low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
  // Set by another thread to stop the transfer; checked while it runs.
  const std::atomic<bool>* cancel = nullptr;
};

// The final response's status line and headers (those of the last redirect hop).
struct ResponseHead {
  long status = 0;
  Headers headers;
};

struct Handlers {
  // Called once, when the final response's header block has ended (before any body byte).
  // Returning false stops the transfer.
  std::function<bool(const ResponseHead&)> on_head;
  // Called for each piece of the body as it arrives. Returning false stops the transfer.
  std::function<bool(std::string_view)> on_body;
  // When set, called at least every `tick` while the transfer runs, also while the peer is
  // silent (between pieces, never inside another handler). Returning false stops the
  // transfer. A set tick (or a cancel flag) also makes cancellation take effect within it.
  std::function<bool()> on_tick;
  std::chrono::milliseconds tick{20};
};

struct Outcome {
  ResponseHead head;
  bool head_seen = false;    // on_head was called (the body phase began)
  bool stopped = false;      // a handler asked to stop
  // The address (without user name or password) of a redirect to another origin that was not
  // followed; the transfer ended there, before any body.
  std::optional<std::string> refused_redirect;
};

// The author's text for a refused redirect, naming where it pointed.
std::string refused_redirect_text(std::string_view target);

// Runs one request. A redirect answered after `max_redirects` followed ones (a loop) is the
// final response, not an error. The error is the client's text for a transfer that failed (connection,
// name lookup, TLS, time-out, a refused header, ...; "request cancelled" when the cancel flag
// ended it); a stop asked for by a handler is reported in Outcome::stopped, not as an error.
Result<Outcome> perform(const Request& request, const Handlers& handlers);

// Convenience for small bodies: the whole body in memory, at most `max_bytes`. A refused
// redirect is an error with refused_redirect_text.
struct Response {
  long status = 0;
  Headers headers;
  std::string body;
};
Result<Response> fetch(const Request& request, size_t max_bytes = 64u << 20);

// The value of the first header of that name, compared without case; null when there is none.
const std::string* find_header(const Headers& headers, std::string_view name);

// Like fetch, but a reply that arrived is answered even when its body could not be read whole
// (it broke off, or ran over `max_bytes`): `body_error` then says why. Only a failure before
// any reply is an error, so a caller can tell what is worth sending again.
struct Reply {
  Response response;
  std::optional<std::string> body_error;
  std::optional<std::string> refused_redirect;  // as in Outcome; the response is then empty
};
Result<Reply> fetch_reply(const Request& request, size_t max_bytes = 64u << 20);

}  // namespace core::http
