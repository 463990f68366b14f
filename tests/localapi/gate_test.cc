/*
 * Sends hand-written HTTP request heads straight to the server's port to test the gate that runs
 * before any route: the token file, the Host and Origin rules, and the bearer token. The cases
 * show that Host and Origin refusals answer 403 even when a valid token is present. A missing
 * token gives 401 even for an unknown route, so the token is checked before routing.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/format.h>

#include "tests/localapi/api_client.h"

namespace localapi_test {
namespace {

class ApiGateTest : public ApiFixture {
 protected:
  // Each request gets a fresh connection. The head must end each header with CRLF, because only
  // Content-Length and the blank line are appended.
  RawReply send_raw(const std::string& head) {
    RawConnection conn(port_);
    conn.send(head + "Content-Length: 0\r\n\r\n");
    return conn.read_reply();
  }
};

TEST_F(ApiGateTest, TokenFileIsPrivateAndRandom) {
  struct stat st{};
  ASSERT_EQ(::stat((home_.data_root() / ".server-token").c_str(), &st), 0);
  // Only the owner may read or write the token file. The token itself is 64 lowercase hexadecimal
  // characters.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(token_.size(), 64u);
  EXPECT_EQ(token_.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(ApiGateTest, HostOriginAndTokenChecks) {
  std::string host = fmt::format("Host: 127.0.0.1:{}\r\n", port_);
  std::string bearer = fmt::format("Authorization: Bearer {}\r\n", token_);
  struct Case {
    const char* name;
    std::string head;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"loopback address", "GET /api/books HTTP/1.1\r\n" + host + bearer, 200, "Found 0 books"},
      {"localhost name", fmt::format("GET /api/books HTTP/1.1\r\nHost: localhost:{}\r\n", port_) + bearer, 200,
       "Found 0 books"},
      {"health needs no token", "GET /api/health HTTP/1.1\r\n" + host, 200, "砚舟 API server is running"},
      {"foreign host", "GET /api/health HTTP/1.1\r\nHost: evil.example\r\n", 403, "Forbidden"},
      {"foreign host with our port", fmt::format("GET /api/books HTTP/1.1\r\nHost: evil.example:{}\r\n", port_) + bearer,
       403, "Forbidden"},
      {"other port", fmt::format("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n", port_ + 1), 403, "Forbidden"},
      {"no host", "GET /api/health HTTP/1.0\r\n", 403, "Forbidden"},
      {"two hosts", "GET /api/health HTTP/1.1\r\n" + host + host, 403, "Forbidden"},
      {"any origin", "GET /api/health HTTP/1.1\r\n" + host + "Origin: http://127.0.0.1\r\n", 403, "Forbidden"},
      {"empty origin", "GET /api/books HTTP/1.1\r\n" + host + bearer + "Origin: \r\n", 403, "Forbidden"},
      {"no token", "GET /api/books HTTP/1.1\r\n" + host, 401, "Unauthorized"},
      {"wrong token", "GET /api/books HTTP/1.1\r\n" + host + "Authorization: Bearer 00\r\n", 401, "Unauthorized"},
      {"token without scheme", "GET /api/books HTTP/1.1\r\n" + host + "Authorization: " + token_ + "\r\n", 401,
       "Unauthorized"},
      {"unknown route without token", "GET /api/nope HTTP/1.1\r\n" + host, 401, "Unauthorized"},
      {"exec without token", "POST /api/exec HTTP/1.1\r\n" + host, 401, "Unauthorized"},
  };
  for (const auto& c : cases) {
    RawReply r = send_raw(c.head);
    EXPECT_EQ(r.status, c.status) << c.name;
    // Success replies are matched only on their message, while refusals must match the whole error
    // body.
    if (c.status == 200) {
      EXPECT_NE(r.body.find(fmt::format("\"message\": \"{}\"", c.message)), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(r.body, error_body(c.message)) << c.name;
    }
  }
}

}  // namespace
}  // namespace localapi_test
