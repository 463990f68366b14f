#pragma once
// Requests to the application's own local HTTP API on loopback, as the assistant's tools make
// them. The port and the bearer token are read anew for every call from the data root.
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/http_settings.h"
#include "core/json_write.h"
#include "core/result.h"

namespace assistant {

// False when neither HOME nor the user database names a home folder.
bool home_folder_known();

// "http://127.0.0.1:{port}" from .server-port.
core::Result<std::string> local_api_base_url();

// Each returns the reply body whatever its status, or the transport's error text; a 3xx reply
// is an error naming its status and Location, not followed. The body of POST and PUT is
// written compactly with keys in ascending order.
core::Result<std::string> local_api_get(const HttpClient& client, std::string_view base, std::string_view path,
                                        std::stop_token stop = {});
core::Result<std::string> local_api_post(const HttpClient& client, std::string_view base, std::string_view path,
                                         const core::json& body, std::stop_token stop = {});
core::Result<std::string> local_api_put(const HttpClient& client, std::string_view base, std::string_view path,
                                        const core::json& body, std::stop_token stop = {});
core::Result<std::string> local_api_delete(const HttpClient& client, std::string_view base, std::string_view path,
                                        std::stop_token stop = {});

// The reply body as JSON, or "Failed to parse response: {}" with the parser's message.
core::Result<core::json> parse_reply(const std::string& body);

// Percent-encodes every byte outside the unreserved set, so an id cannot change the path or
// query it is placed in.
std::string encode_url_part(std::string_view text);

}  // namespace assistant
