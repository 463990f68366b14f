#pragma once
// The assistant's shared HTTP client: libcurl (core/http_client) with the limits every model
// and local-API request of the assistant gets.
#include <chrono>

#include "core/http_client.h"

namespace assistant {

struct HttpClient {
  std::chrono::milliseconds request_timeout{std::chrono::seconds(600)};
  // No byte for this long ends the request (libcurl's low-speed limit of one byte per second).
  std::chrono::seconds read_timeout{180};

  // Puts the limits on a request; every request of the assistant carries a token, so none
  // follows a redirect to another origin.
  void apply(core::http::Request& request) const {
    request.same_origin_redirects = true;
    request.total_timeout = request_timeout;
    request.low_speed_bytes = 1;
    request.low_speed_time = read_timeout;
  }
};

}  // namespace assistant
