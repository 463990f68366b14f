/*
 * Writes a response head as one string: a status line with the reason phrase Beast gives for the
 * code, fixed Server, Date and Content-Type fields, a Connection field only where keep-alive
 * differs from the version's default, then Content-Length and the blank line.
 */
#include "localapi/reply_head.h"

#include <charconv>

#include <boost/beast/http/status.hpp>

#include "localapi/request.h"

namespace localapi {

namespace {

void append_number(std::string& out, size_t n) {
  char digits[24];
  // to_chars writes no terminator; its ptr marks the end of the digits, and 24 chars hold any
  // 64-bit size.
  out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

}  // namespace

std::string reply_head(unsigned status, unsigned version, bool keep_alive, size_t body_size, std::string_view date) {
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  std::string out;
  out.reserve(160 + date.size() + reason.size());
  out += "HTTP/";
  // The version is given as one number, so 11 splits into 11 / 10 = 1 and 11 % 10 = 1, giving
  // "1.1".
  append_number(out, version / 10);
  out += '.';
  append_number(out, version % 10);
  out += ' ';
  append_number(out, status);
  out += ' ';
  out.append(reason.data(), reason.size());
  out += "\r\nServer: tandrel\r\nDate: ";
  out += date;
  out += "\r\nContent-Type: ";
  out += kApiContentType;
  // HTTP/1.1 keeps the connection unless told; HTTP/1.0 closes it unless told.
  if (version >= 11 && !keep_alive) out += "\r\nConnection: close";
  if (version < 11 && keep_alive) out += "\r\nConnection: keep-alive";
  out += "\r\nContent-Length: ";
  append_number(out, body_size);
  out += "\r\n\r\n";
  return out;
}

}  // namespace localapi
