#pragma once
// A raw HTTP/1.1 client and a running local API for tests: requests are written byte for byte
// (any method, target or header) and replies read whole.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_home.h"
#include "localapi/start.h"

namespace localapi_test {

struct RawReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string> header(std::string_view name) const;
};

// One TCP connection to 127.0.0.1:port.
class RawConnection {
 public:
  explicit RawConnection(uint16_t port);
  ~RawConnection();
  void send(std::string_view bytes);
  // Ends the sending side (the reply can still be read).
  void close_send();
  // Reads one reply (Content-Length framed); for HEAD pass expect_body false.
  RawReply read_reply(bool expect_body = true);
  // Reads exactly the next line (up to and with "\r\n").
  std::string read_line();
  // True when the peer ends the connection (end of stream or reset) within the limit, with no
  // further bytes before that.
  bool closed_within(std::chrono::milliseconds limit);

 private:
  bool fill();
  int fd_ = -1;
  std::string buffer_;
};

struct Header {
  std::string name;
  std::string value;
};

// A started local API in a fresh HOME (the setup step with a system-chosen port).
class ApiFixture : public testing_support::HomeTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The request with Host, the bearer token and Content-Length, on its own connection.
  RawReply call(std::string_view method, std::string_view target, std::string_view body = {},
                const std::vector<Header>& extra = {}, bool with_token = true);
  std::string request_text(std::string_view method, std::string_view target, std::string_view body,
                           const std::vector<Header>& extra, bool with_token) const;

  std::shared_ptr<localapi::LocalApi> server_;
  uint16_t port_ = 0;
  std::string token_;
};

// The compact error envelope.
std::string error_body(std::string_view message);

}  // namespace localapi_test
