#pragma once
// A request of the local HTTP API as the router sees it, and the reply it answers.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace localapi {

struct ApiRequest {
  std::string method;  // as sent, compared byte for byte ("GET", ...)
  std::string target;  // the raw request target: path and query, never percent-decoded
  std::string body;    // the bytes received
  std::optional<std::string> body_error;  // why the body could not be received whole
  std::vector<std::string> hosts;         // every Host header
  bool has_origin = false;
  std::optional<std::string> authorization;
};

struct ApiReply {
  unsigned status = 200;
  std::string body;  // JSON; sent with Content-Type "application/json; charset=utf-8"
  std::shared_ptr<const std::string> shared_body;  // sent in place of body: a reply kept between requests
};

// What the head of a request alone decides, before any byte of its body is read.
struct Admission {
  std::optional<ApiReply> refusal;  // answered at once; the connection then closes
  bool keep_body = true;            // false: the body is read and dropped, never stored
};

inline constexpr char kApiContentType[] = "application/json; charset=utf-8";

}  // namespace localapi
