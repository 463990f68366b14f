#pragma once
// The AI-skill HTTP relay: POST requests made for the front end, answered whole or relayed
// piece by piece as events tagged with the front end's stream id.
#include <atomic>
#include <map>
#include <string>

#include "core/json_write.h"
#include "core/result.h"
#include "shell/shell.h"

namespace aiskill {

using HeaderMap = std::map<std::string, std::string>;

inline constexpr size_t kStreamChunkLimit = 16384;
inline constexpr size_t kErrorBodyLimit = 500;

// {"body","headers","status"}: the reply whatever its status. Errors: "HTTP request failed: {}"
// before the reply's head, "Failed to read response: {}" after it.
core::Result<core::json> aiskill_http_post_non_streaming(const std::string& url, const HeaderMap& headers,
                                                         const std::string& body,
                                                         const std::atomic<bool>* cancel = nullptr);

// Relays a 2xx body as aiskill-stream-chunk events and ends with aiskill-stream-done (answer
// null); any other status, or a body that breaks off, ends with aiskill-stream-error and the
// call's error text.
// `cancel`, when given, stops the transfer once it turns true (the program is ending).
core::Status aiskill_http_post_stream(shell::Shell& shell, const std::string& url, const HeaderMap& headers,
                                      const std::string& body, const std::string& stream_id,
                                      const std::atomic<bool>* cancel = nullptr);

// The header names and values HTTP allows: a name is a token, a value has no control
// character but tab. Error: the text naming the refused header.
core::Status check_request_headers(const HeaderMap& headers);

}  // namespace aiskill
