#pragma once
// The one check of a model service's base address, shared by the chat and the world-setting
// completions: "http(s)://host[:port][/path]" and nothing else. A query or a fragment would
// swallow the path appended to the address, and a user name or password would travel (and be
// logged) with every request, so both are refused; the scheme is read without case.
#include <string_view>

#include "core/result.h"

namespace assistant {

core::Status check_service_address(std::string_view address);

}  // namespace assistant
