#pragma once
// A library command's failure as a route's reply: its refusal of an id that the book lacks is
// the route's 404 with the route's own text; any other failure is 500 with the command's text.
#include <initializer_list>
#include <string>
#include <string_view>

#include "localapi/reply.h"

namespace localapi {

struct NotFoundText {
  std::string command_text;  // the command's refusal, byte for byte
  std::string reply;         // the route's 404 message
};

inline ApiReply command_error(const std::string& error, std::initializer_list<NotFoundText> not_found) {
  for (const auto& n : not_found)
    if (error == n.command_text) return api_error_response(n.reply, 404);
  return api_error_response(error, 500);
}

}  // namespace localapi
