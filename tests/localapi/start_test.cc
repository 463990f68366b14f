/*
 * Tests start_local_api. It takes the first free port of the given range, or a port the system
 * picks when the whole range is busy. It writes the port and a new token to .server-port and
 * .server-token under the data root and logs one line to the given FILE. When the port file cannot
 * be written, it returns no server. The tests also cover write_api_files, which rewrites the live
 * values, and the command harness, whose setup leaves a LocalApi in the shell states.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "tests/support/temp_home.h"
#include "tests/localapi/api_client.h"
#include "localapi/server.h"
#include "localapi/start.h"

namespace localapi_test {
namespace {

namespace fs = std::filesystem;

// A listening socket on 127.0.0.1 (port 0: one the system picks).
class Listener {
 public:
  // Port 0 lets the kernel choose, and getsockname reads back the port actually bound. ok_ is
  // false when bind or listen fails, for example when the port is already taken.
  explicit Listener(uint16_t port = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 1) == 0;
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~Listener() { ::close(fd_); }
  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  uint16_t port_ = 0;
};

// Writes what the setup step logs into a temporary file.
class Log {
 public:
  // The temporary file is removed when fclose runs in the destructor.
  Log() : file_(std::tmpfile()) {}
  ~Log() { std::fclose(file_); }
  std::FILE* get() { return file_; }
  // Flushes pending writes and rewinds, then reads 512-byte blocks until fread returns 0, so the
  // result holds everything logged so far.
  std::string text() {
    std::fflush(file_);
    std::rewind(file_);
    std::string out;
    char block[512];
    while (size_t n = std::fread(block, 1, sizeof block, file_)) out.append(block, n);
    return out;
  }

 private:
  std::FILE* file_;
};

class ApiStartTest : public testing_support::HomeTest {
 protected:
  // The data root must exist before a start, or the port and token files could not be written.
  void SetUp() override { fs::create_directories(home_.data_root()); }
  std::string port_file() { return testing_support::read_file(home_.data_root() / ".server-port"); }
};

TEST_F(ApiStartTest, TakesTheFirstFreePortOfTheRange) {
  // A busy port followed by a free one (retried in the rare case the neighbour is taken).
  for (int attempt = 0; attempt < 20; ++attempt) {
    Listener busy;
    ASSERT_TRUE(busy.ok());
    // The sum is narrowed to uint16_t, so a busy port of 65535 gives 0, which would mean "any
    // port" and is skipped.
    uint16_t next = busy.port() + 1;
    // The temporary Listener closes at once, so `next` is free again; another process may take it
    // before the start, which is why the pair is retried.
    if (next == 0 || !Listener(next).ok()) continue;
    Log log;
    auto server = localapi::start_local_api({busy.port(), next}, log.get());
    // The free port may have been taken after the check; try another pair.
    if (!server) continue;
    EXPECT_EQ(server->port, next);
    EXPECT_EQ(port_file(), std::to_string(next));
    EXPECT_EQ(log.text(), fmt::format("砚舟 API server started on port {}\n", next));
    RawConnection conn(next);
    conn.send(fmt::format("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", next));
    EXPECT_EQ(conn.read_reply().status, 200);
    return;
  }
  FAIL() << "no busy/free port pair found";
}

TEST_F(ApiStartTest, FallsBackToASystemPortWhenTheRangeIsBusy) {
  Listener busy;
  Log log;
  // A range of one busy port forces the fallback.
  auto server = localapi::start_local_api({busy.port(), busy.port()}, log.get());
  ASSERT_NE(server, nullptr);
  EXPECT_NE(server->port, busy.port());
  EXPECT_NE(server->port, 0);
  EXPECT_EQ(port_file(), std::to_string(server->port));
  EXPECT_EQ(log.text(), fmt::format("砚舟 API server started on port {}\n", server->port));
}

TEST_F(ApiStartTest, PortFileThatCannotBeWrittenLeavesNoServer) {
  // A directory at the port file's path makes the write fail with the OS error in the expected log
  // line.
  fs::create_directories(home_.data_root() / ".server-port");
  Log log;
  EXPECT_EQ(localapi::start_local_api({0, 0}, log.get()), nullptr);
  EXPECT_EQ(log.text(), "Failed to start API server: Failed to write port file: Is a directory (os error 21)\n");
}

TEST_F(ApiStartTest, EachStartHasANewToken) {
  Log log;
  auto first = localapi::start_local_api({0, 0}, log.get());
  std::string token = testing_support::read_file(home_.data_root() / ".server-token");
  // Both servers stay alive; the second start overwrites both files with its own values.
  auto second = localapi::start_local_api({0, 0}, log.get());
  EXPECT_NE(testing_support::read_file(home_.data_root() / ".server-token"), token);
  EXPECT_EQ(port_file(), std::to_string(second->port));

  // The live values can be written again, as after a restore replaced the files.
  testing_support::write_file(home_.data_root() / ".server-port", "1");
  // Rewriting from the first server restores its port over the "1" and its token over the second
  // server's.
  ASSERT_TRUE(localapi::write_api_files(*first).has_value());
  EXPECT_EQ(port_file(), std::to_string(first->port));
  EXPECT_EQ(testing_support::read_file(home_.data_root() / ".server-token"), token);
}

TEST(SetupStartsTheApi, ServerLivesInTheShellStates) {
  testing_support::TempHome home;
  testing_support::CommandHarness harness;
  // Setup alone started a server; its token is read back from the file for the authorised request.
  auto server = harness.shell().states().try_state<localapi::LocalApi>();
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(testing_support::read_file(home.data_root() / ".server-port"), std::to_string(server->port));
  RawConnection conn(server->port);
  conn.send(fmt::format("GET /api/books HTTP/1.1\r\nHost: localhost:{}\r\nAuthorization: Bearer {}\r\n\r\n",
                        server->port, testing_support::read_file(home.data_root() / ".server-token")));
  EXPECT_EQ(conn.read_reply().status, 200);
}

}  // namespace
}  // namespace localapi_test
