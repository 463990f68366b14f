#pragma once
// A peer on 127.0.0.1 that speaks raw bytes: for each connection it reads the request whole
// (its head and a body of Content-Length bytes), lets a handler write the reply to the socket,
// then closes it. For replies no HTTP server library sends: heads cut off, tiny chunks.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/loopback_socket.h"

namespace testing_support {

// Writes every byte, or as many as the peer takes before it closes.
inline void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

class LoopbackRawPeer {
 public:
  explicit LoopbackRawPeer(std::function<void(int fd)> reply) : reply_(std::move(reply)) {
    fd_ = listen_loopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackRawPeer() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  LoopbackRawPeer(const LoopbackRawPeer&) = delete;
  LoopbackRawPeer& operator=(const LoopbackRawPeer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }

 private:
  void serve() {
    std::vector<char> buf(1 << 16);
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (fd_ < 0 || ::poll(&p, 1, 20) <= 0) continue;
      int conn = ::accept(fd_, nullptr, nullptr);
      if (conn < 0) continue;
      std::string request;
      size_t head_end = std::string::npos;
      while (true) {
        if (head_end == std::string::npos) {
          // Searched only where the last read could have completed it: requests may be huge.
          const size_t from = request.size() > buf.size() + 3 ? request.size() - buf.size() - 3 : 0;
          head_end = request.find("\r\n\r\n", from);
        }
        if (head_end != std::string::npos) {
          const size_t at = request.find("Content-Length: ");
          const size_t length = at == std::string::npos ? 0 : std::stoul(request.substr(at + 16, 20));
          if (request.size() >= head_end + 4 + length) break;
        }
        ssize_t n = ::read(conn, buf.data(), buf.size());
        if (n <= 0) break;
        request.append(buf.data(), static_cast<size_t>(n));
      }
      reply_(conn);
      ::close(conn);
    }
  }

  std::function<void(int)> reply_;
  uint16_t port_ = 0;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace testing_support
