#pragma once
// The one check of a model service's base address, shared by the chat and the world-setting
// completions: "http(s)://host[:port][/path]" and nothing else. A query or a fragment would
// swallow the path appended to the address, and a user name or password would travel (and be
// logged) with every request, so both are refused; the scheme is read without case.
#include <string>
#include <string_view>

#include "core/result.h"

namespace assistant {

// The address as written is read without the white space around it (spaces, tabs, no-break
// and ideographic spaces); white space inside it is refused.
core::Status check_service_address(std::string_view address);

// The one reading of a service address both use: the address without the white space around
// it, its trailing "/" and a "/v1", "/v1/messages" or "/v1/chat/completions" ending, so that
// the request paths are joined to it alike ("{base}/v1/messages").
std::string joinable_service_base(std::string_view address);

// The checked address read so; the error is the check's text.
core::Result<std::string> service_base(std::string_view address);

}  // namespace assistant
