/*
 * Builds every reply body as the object {success, data, message}: errors carry null data as
 * compact JSON under the caller's status, and successes are pretty-printed with status 200.
 */
#include "localapi/reply.h"

#include <string>

namespace localapi {

namespace {

core::ojson envelope(bool success, core::ojson data, std::string_view message) {
  core::ojson out = core::ojson::object();
  out["success"] = success;
  out["data"] = std::move(data);
  out["message"] = std::string(message);
  return out;
}

}  // namespace

ApiReply api_error_response(std::string_view message, unsigned status) {
  // shared_body stays null, so the reply's own body is what gets sent.
  return ApiReply{status, core::to_compact(envelope(false, nullptr, message)), nullptr};
}

ApiReply api_message_response(std::string_view message) {
  return ApiReply{200, core::to_pretty(envelope(true, nullptr, message)), nullptr};
}

ApiReply api_data_response(core::ojson data, std::string_view message) {
  return ApiReply{200, core::to_pretty(envelope(true, std::move(data), message)), nullptr};
}

}  // namespace localapi
