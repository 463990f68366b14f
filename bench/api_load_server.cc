// Load-test pair for bench/api_load.sh: the real local API over a library of 100 books in a
// temporary HOME, and beside it a minimal loopback server (one thread, Beast) that answers
// every request with the bytes the real one gave for the same target, kept in memory.
// Prints "<real port> <reference port> <token>" and runs until standard input closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "bench/sample_books.h"
#include "tests/support/temp_home.h"
#include "localapi/start.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// One whole reply (head and body) as the real server sends it.
std::string fetch(uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got;
  char block[65536];
  while (true) {
    size_t end = got.find("\r\n\r\n");
    if (end != std::string::npos) {
      size_t at = got.find("Content-Length: ");
      size_t length = std::stoul(got.substr(at + 16));
      if (got.size() >= end + 4 + length) break;
    }
    ssize_t n = ::recv(fd, block, sizeof block, 0);
    if (n <= 0) break;
    got.append(block, static_cast<size_t>(n));
  }
  ::close(fd);
  return got;
}

class ReferenceSession : public std::enable_shared_from_this<ReferenceSession> {
 public:
  ReferenceSession(tcp::socket s, const std::map<std::string, std::string>& replies)
      : socket_(std::move(s)), replies_(replies) {}
  void read() {
    parser_.emplace();
    http::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return;
      auto it = self->replies_.find(std::string(self->parser_->get().target()));
      if (it == self->replies_.end()) return;
      asio::async_write(self->socket_, asio::buffer(it->second),
                        [self](beast::error_code wec, size_t) {
                          if (!wec) self->read();
                        });
    });
  }

 private:
  tcp::socket socket_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  const std::map<std::string, std::string>& replies_;
};

void accept_reference(tcp::acceptor& acceptor, const std::map<std::string, std::string>& replies) {
  acceptor.async_accept([&](beast::error_code ec, tcp::socket s) {
    if (!ec) {
      s.set_option(tcp::no_delay(true));
      std::make_shared<ReferenceSession>(std::move(s), replies)->read();
    }
    accept_reference(acceptor, replies);
  });
}

}  // namespace

int main() {
  testing_support::TempHome home;
  if (!bench_support::write_sample_books(100)) return 1;
  // Files changed in the last moments are read again on every request until they settle.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));

  auto api = localapi::start_local_api(localapi::PortRange{0, 0}, stderr);
  if (!api) return 1;
  std::string host = fmt::format("Host: 127.0.0.1:{}\r\n", api->port);
  std::string bearer = fmt::format("Authorization: Bearer {}\r\n", api->token);
  std::map<std::string, std::string> replies;
  replies["/api/health"] = fetch(api->port, "GET /api/health HTTP/1.1\r\n" + host + "\r\n");
  replies["/api/books"] = fetch(api->port, "GET /api/books HTTP/1.1\r\n" + host + bearer + "\r\n");
  if (replies["/api/books"].find("Found 100 books") == std::string::npos) return 1;

  asio::io_context io{1};
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  accept_reference(acceptor, replies);
  std::thread reference([&] { io.run(); });

  std::cout << api->port << " " << acceptor.local_endpoint().port() << " " << api->token << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  io.stop();
  reference.join();
  return 0;
}
