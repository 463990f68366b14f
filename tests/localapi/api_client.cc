/*
 * Implements a raw HTTP/1.1 test client. RawConnection sends bytes over one loopback socket and
 * reads replies through a buffer that fill() tops up, so read_line and read_reply consume exactly
 * one line or one Content-Length body and leave later bytes for the next read. ApiFixture starts
 * the local API in the temporary home and reads its bearer token from the data root. It builds
 * each request as text with Host, the token and Content-Length, and sends it on a new connection.
 */
#include "tests/localapi/api_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

#include "core/json_write.h"
#include "localapi/start.h"
#include "tests/support/loopback_socket.h"

namespace localapi_test {

std::optional<std::string> RawReply::header(std::string_view name) const {
  // Names are compared ignoring ASCII case, and the first match wins, so "content-length" finds
  // "Content-Length".
  for (const auto& [k, v] : headers) {
    if (k.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < k.size(); ++i) same = same && std::tolower(k[i]) == std::tolower(name[i]);
    if (same) return v;
  }
  return std::nullopt;
}

RawConnection::RawConnection(uint16_t port) {
  auto socket = testing_support::connect_loopback(port);
  fd_ = socket.fd;
  if (!socket.connected) {
    // The descriptor is closed here because the destructor does not run when a constructor throws.
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("connect");
  }
}

RawConnection::~RawConnection() { ::close(fd_); }

void RawConnection::send(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE, so
    // the method throws rather than ending the process; partial sends loop until every byte is
    // out.
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send");
    done += static_cast<size_t>(n);
  }
}

void RawConnection::close_send() { ::shutdown(fd_, SHUT_WR); }

bool RawConnection::fill() {
  char block[65536];
  ssize_t n = ::recv(fd_, block, sizeof block, 0);
  if (n <= 0) return false;
  buffer_.append(block, static_cast<size_t>(n));
  return true;
}

std::string RawConnection::read_line() {
  while (buffer_.find("\r\n") == std::string::npos)
    if (!fill()) throw std::runtime_error("connection closed");
  size_t end = buffer_.find("\r\n") + 2;
  std::string line = buffer_.substr(0, end);
  buffer_.erase(0, end);
  return line;
}

bool RawConnection::closed_within(std::chrono::milliseconds limit) {
  // Bytes already buffered mean the peer sent more before closing, so the answer is false without
  // polling.
  if (!buffer_.empty()) return false;
  pollfd p{fd_, POLLIN, 0};
  // poll reports readable for both data and end of stream; a timeout or an error counts as not
  // closed in time.
  if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
  char byte;
  ssize_t n = ::recv(fd_, &byte, 1, MSG_DONTWAIT);
  // Zero bytes means end of stream and ECONNRESET means a reset; a byte actually read means data
  // came first.
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

RawReply RawConnection::read_reply(bool expect_body) {
  RawReply reply;
  std::string status = read_line();
  // For "HTTP/1.1 200 OK\r\n", the code is the three characters after the 9-character "HTTP/1.1 ".
  reply.status = std::stoi(status.substr(9, 3));
  while (true) {
    std::string line = read_line();
    if (line == "\r\n") break;
    size_t colon = line.find(':');
    // The value runs from after the colon to before the CRLF, hence minus 3 for the colon and the
    // two line-end characters; one leading space is dropped.
    std::string value = line.substr(colon + 1, line.size() - colon - 3);
    if (!value.empty() && value.front() == ' ') value.erase(0, 1);
    reply.headers.emplace_back(line.substr(0, colon), value);
  }
  // A HEAD reply carries Content-Length but no body, so the length is forced to 0; a reply with no
  // such header has an empty body.
  size_t length = expect_body ? std::stoul(reply.header("Content-Length").value_or("0")) : 0;
  while (buffer_.size() < length)
    if (!fill()) throw std::runtime_error("short body");
  reply.body = buffer_.substr(0, length);
  buffer_.erase(0, length);
  return reply;
}

void ApiFixture::SetUp() {
  // The data root must exist before the server starts, since the token is read from .server-token
  // there below.
  std::filesystem::create_directories(home_.data_root());  // made by the setup's first step
  std::FILE* log = std::tmpfile();
  server_ = localapi::start_local_api(localapi::PortRange{0, 0}, log);
  std::fclose(log);
  ASSERT_NE(server_, nullptr);
  port_ = server_->port;
  token_ = testing_support::read_file(home_.data_root() / ".server-token");
}

void ApiFixture::TearDown() { server_.reset(); }

std::string ApiFixture::request_text(std::string_view method, std::string_view target, std::string_view body,
                                     const std::vector<Header>& extra, bool with_token) const {
  std::string text = fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n", method, target, port_);
  if (with_token) text += fmt::format("Authorization: Bearer {}\r\n", token_);
  for (const auto& h : extra) text += fmt::format("{}: {}\r\n", h.name, h.value);
  text += fmt::format("Content-Length: {}\r\n\r\n", body.size());
  text += body;
  return text;
}

RawReply ApiFixture::call(std::string_view method, std::string_view target, std::string_view body,
                          const std::vector<Header>& extra, bool with_token) {
  RawConnection conn(port_);
  conn.send(request_text(method, target, body, extra, with_token));
  // Each call gets its own connection, closed when conn leaves scope; a HEAD reply is read without
  // a body.
  return conn.read_reply(method != "HEAD");
}

std::string error_body(std::string_view message) {
  core::ojson e = core::ojson::object();
  e["success"] = false;
  e["data"] = nullptr;
  e["message"] = std::string(message);
  // The envelope is built in the order success, data, message, for tests that compare reply bodies
  // as text.
  return core::to_compact(e);
}

}  // namespace localapi_test
