#pragma once
// The reply envelope {success, data, message}: pretty for successes, compact for errors.
#include <string_view>

#include "core/json_write.h"
#include "localapi/request.h"

namespace localapi {

ApiReply api_error_response(std::string_view message, unsigned status);
ApiReply api_message_response(std::string_view message);
ApiReply api_data_response(core::ojson data, std::string_view message);

}  // namespace localapi
