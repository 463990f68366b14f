/*
 * Brings up the local API: binds a listener on the given range, makes a random token, starts the
 * server, and only then publishes the token and port files in the data root. The server gets a
 * gate that checks each request head against the port and token, and a handler that shares one
 * ApiContext with the runner. Each failure writes one line to the log and answers null. A null
 * return drops `api`, and with it any server already made. remove_api_files deletes a file only
 * while its contents still equal this API's value. write_api_files rewrites the token file before
 * the port file, like startup does.
 */
#include "localapi/start.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/files.h"
#include "store/paths.h"
#include "localapi/router.h"

namespace localapi {

namespace {

// Fills 32 bytes from getrandom in a loop, because a call may return fewer bytes than asked. EINTR
// is retried, and any other error fails with its text.
core::Result<std::string> new_token() {
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail(core::errno_text(errno));
    }
    got += static_cast<size_t>(n);
  }
  std::string hex;
  // Each byte becomes two lowercase hex digits, so the token is always 64 characters; byte 10
  // gives "0a".
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

// Staged with mode 0600 from the start and renamed over the target, so the token is never
// readable by others, not even briefly.
core::Status write_private_file(const core::fs::path& path, std::string_view bytes) {
  auto staged = core::write_staged_file(path.parent_path(), std::span<const std::string_view>(&bytes, 1),
                                        core::StageOptions{.mode = 0600});
  if (!staged) return core::fail(staged.error());
  return core::place_staged_file(*staged, path);
}

// The flush makes the line reach the log at once, even when the process ends soon after.
void report_failure(std::FILE* log, const std::string& reason) {
  std::fprintf(log, "Failed to start API server: %s\n", reason.c_str());
  std::fflush(log);
}

core::Status write_token_file(const std::string& token) {
  if (auto st = write_private_file(store::data_root() / ".server-token", token); !st)
    return core::fail(fmt::format("Failed to write token file: {}", st.error()));
  return {};
}

core::Status write_port_file(uint16_t port) {
  // The port is no secret, so it goes through the plain atomic writer, not the 0600 staging used
  // for the token.
  if (auto st = core::write_file_atomic(store::data_root() / ".server-port", std::to_string(port)); !st)
    return core::fail(fmt::format("Failed to write port file: {}", st.error()));
  return {};
}

}  // namespace

std::shared_ptr<LocalApi> start_local_api(PortRange range, std::FILE* log, ServerLimits limits,
                                          std::shared_ptr<terminals::RunnerProcesses> runner) {
  auto server = ApiServer::listen(range.first, range.last, limits);
  if (!server) {
    report_failure(log, fmt::format("Failed to start HTTP server: {}", server.error()));
    return nullptr;
  }
  auto api = std::make_shared<LocalApi>();
  api->port = (*server)->port();
  auto token = new_token();
  if (!token) {
    report_failure(log, fmt::format("Failed to write token file: {}", token.error()));
    return nullptr;
  }
  api->token = *token;
  auto context = std::make_shared<ApiContext>();
  context->access = ApiAccess{api->port, api->token};
  context->runner = std::move(runner);
  api->server = std::move(*server);
  // The threads first: when one cannot be made, no port file names a server that never runs.
  auto started = api->server->start(
      [access = context->access](const ApiRequest& head) { return admit_api_request(head, access); },
      [context](const ApiRequest& r) { return handle_api_request(r, *context); });
  if (!started) {
    report_failure(log, fmt::format("Failed to start HTTP server: {}", started.error()));
    return nullptr;
  }
  // The token first: a client that finds the new port also finds the token that goes with it.
  if (auto st = write_token_file(api->token); !st) {
    report_failure(log, st.error());
    return nullptr;
  }
  if (auto st = write_port_file(api->port); !st) {
    report_failure(log, st.error());
    return nullptr;
  }
  std::fprintf(log, "砚舟 API server started on port %u\n", static_cast<unsigned>(api->port));
  std::fflush(log);
  return api;
}

// A missing or unreadable file is left alone. A file holding another process's port or token
// differs from `value` and stays.
void remove_api_files(const LocalApi& api) {
  auto root = store::data_root();
  for (auto [name, value] : {std::pair{".server-port", std::to_string(api.port)}, std::pair{".server-token", api.token}}) {
    auto path = root / name;
    auto held = core::read_file_bytes(path);
    if (held && *held == value) ::unlink(path.c_str());
  }
}

core::Status write_api_files(const LocalApi& api) {
  // Token first, for the same reason as at startup; a failed token write leaves the port file
  // untouched.
  if (auto st = write_token_file(api.token); !st) return st;
  return write_port_file(api.port);
}

}  // namespace localapi
