#pragma once
// Plain TCP sockets on 127.0.0.1 for tests and benchmarks that speak raw bytes to a server, or
// play a service that takes connections and says nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace testing_support {

struct LoopbackSocket {
  int fd = -1;             // -1 when no socket could be made
  bool connected = false;  // with SOCK_NONBLOCK the connect is only begun, so never true
};

// A socket to 127.0.0.1:port, with TCP_NODELAY: requests are sent whole, and small ones must
// not wait for the previous reply. `flags` adds socket() flags such as SOCK_NONBLOCK.
inline LoopbackSocket connect_loopback(uint16_t port, int flags = 0) {
  LoopbackSocket s;
  s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
  if (s.fd < 0) return s;
  int one = 1;
  ::setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  s.connected = ::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  return s;
}

// A listening socket on 127.0.0.1:port (0: one the system picks, written back to `port`);
// -1 when it could not be bound.
inline int listen_loopback(uint16_t& port, int backlog = 8) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace testing_support
