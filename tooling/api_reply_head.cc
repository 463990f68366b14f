/*
 * Builds the status line and headers of an HTTP reply as text. reply_head writes them directly for
 * HTTP/1.0 and 1.1 statuses that carry a Content-Length. Every other case goes to beast_head,
 * which serializes a Beast response with a placeholder body of the given size and keeps only the
 * header bytes. Both paths set the same Server, Date and Content-Type fields.
 */
#include "tooling/api_reply_head.h"

#include <charconv>

#include <boost/beast/http/status.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/core/buffers_range.hpp>

#include "tooling/api_request.h"

namespace tooling {

namespace {

namespace http = boost::beast::http;

// 24 chars hold every digit of a 64-bit value; append copies up to the end pointer that to_chars
// returns.
void append_number(std::string& out, size_t n) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

// Statuses whose replies carry no length, and versions other than HTTP/1.0 and 1.1, go
// through Beast itself.
std::string beast_head(unsigned status, unsigned version, bool keep_alive, size_t body_size, std::string_view date) {
  using Body = http::span_body<const char>;
  http::response<Body> response{static_cast<http::status>(status), version};
  response.set(http::field::server, "tandrel");
  response.set(http::field::date, boost::beast::string_view(date.data(), date.size()));
  response.set(http::field::content_type, kApiContentType);
  // A placeholder body of body_size spaces lets prepare_payload set the framing fields from the
  // real size; the body is never returned.
  std::string body(body_size, ' ');
  response.body() = Body::value_type(body.data(), body.size());
  response.keep_alive(keep_alive);
  response.prepare_payload();
  http::response_serializer<Body> serializer{response};
  // With split(true) the serializer yields the header on its own, so the loop ends at
  // is_header_done without touching the body.
  serializer.split(true);
  std::string head;
  boost::beast::error_code ec;
  while (!serializer.is_header_done()) {
    serializer.next(ec, [&](boost::beast::error_code&, const auto& buffers) {
      for (auto b : boost::beast::buffers_range_ref(buffers)) head.append(static_cast<const char*>(b.data()), b.size());
      serializer.consume(boost::beast::buffer_bytes(buffers));
    });
    if (ec) break;
  }
  return head;
}

}  // namespace

std::string reply_head(unsigned status, unsigned version, bool keep_alive, size_t body_size, std::string_view date) {
  // For example, 204, 304, every 1xx status and codes above 999 go to Beast, while 200 with
  // version 11 takes the direct path.
  bool sized = status >= 200 && status != 204 && status != 304 && status <= 999;
  if (!sized || (version != 10 && version != 11)) return beast_head(status, version, keep_alive, body_size, date);
  auto reason = http::obsolete_reason(static_cast<http::status>(status));
  std::string out;
  out.reserve(160 + date.size() + reason.size());
  out += version == 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  append_number(out, status);
  out += ' ';
  out.append(reason.data(), reason.size());
  out += "\r\nServer: tandrel\r\nDate: ";
  out += date;
  out += "\r\nContent-Type: ";
  out += kApiContentType;
  // HTTP/1.1 keeps the connection unless told; HTTP/1.0 closes it unless told.
  if (version == 11 && !keep_alive) out += "\r\nConnection: close";
  if (version == 10 && keep_alive) out += "\r\nConnection: keep-alive";
  out += "\r\nContent-Length: ";
  append_number(out, body_size);
  out += "\r\n\r\n";
  return out;
}

}  // namespace tooling
