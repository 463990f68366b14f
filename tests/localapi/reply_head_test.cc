// Reply heads written directly are the bytes Beast's serializer writes for the same response.
#include <gtest/gtest.h>

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/span_body.hpp>

#include "localapi/reply_head.h"
#include "localapi/request.h"

namespace {

namespace http = boost::beast::http;

std::string serialized_head(unsigned status, unsigned version, bool keep_alive, const std::string& body,
                            std::string_view date) {
  using Body = http::span_body<const char>;
  http::response<Body> response{static_cast<http::status>(status), version};
  response.set(http::field::server, "tandrel");
  response.set(http::field::date, boost::beast::string_view(date.data(), date.size()));
  response.set(http::field::content_type, localapi::kApiContentType);
  response.body() = Body::value_type(body.data(), body.size());
  response.keep_alive(keep_alive);
  response.prepare_payload();
  http::response_serializer<Body> serializer{response};
  serializer.split(true);
  std::string head;
  boost::beast::error_code ec;
  while (!serializer.is_header_done() && !ec) {
    serializer.next(ec, [&](boost::beast::error_code&, const auto& buffers) {
      for (auto b : boost::beast::buffers_range_ref(buffers)) head.append(static_cast<const char*>(b.data()), b.size());
      serializer.consume(boost::beast::buffer_bytes(buffers));
    });
  }
  return head;
}

TEST(ReplyHead, SameBytesAsBeastForEveryStatusVersionAndConnection) {
  const std::string date = "Sun, 13 Dec 2026 19:36:25 GMT";
  const std::string bodies[] = {"", "{}", std::string(48359, 'x')};
  for (unsigned status : {100u, 200u, 204u, 304u, 400u, 401u, 403u, 404u, 413u, 500u, 599u}) {
    for (unsigned version : {10u, 11u, 20u}) {
      for (bool keep_alive : {false, true}) {
        for (const auto& body : bodies) {
          if ((status < 200 || status == 204 || status == 304) && !body.empty()) continue;  // Beast refuses these
          EXPECT_EQ(localapi::reply_head(status, version, keep_alive, body.size(), date),
                    serialized_head(status, version, keep_alive, body, date))
              << status << " " << version << " " << keep_alive << " " << body.size();
        }
      }
    }
  }
}

}  // namespace
