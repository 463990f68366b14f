#pragma once
// Starting the local HTTP API at setup: the port, the port and token files in the data root,
// the I/O and serving threads and the one line on standard error.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "core/result.h"
#include "localapi/server.h"
#include "terminals/runner_processes.h"

namespace localapi {

struct PortRange {
  uint16_t first;
  uint16_t last;
};

// The ports tried in order before the system is asked for one.
inline constexpr PortRange kApiPortRange{4321, 4339};

// The running local API, kept by the shell as a managed state for the life of the process.
struct LocalApi {
  std::unique_ptr<ApiServer> server;
  uint16_t port = 0;
  std::string token;
};

// Listens on the first free port of `range` (else one the system picks), writes a fresh token
// to .server-token (mode 0600) and the port to .server-port, starts serving, and writes
// "砚舟 API server started on port {}" to `log`. On failure writes
// "Failed to start API server: {}" to `log` and answers null; the application runs on.
// `runner`: what /api/exec's commands register with, so that they end with the program.
std::shared_ptr<LocalApi> start_local_api(PortRange range, std::FILE* log, ServerLimits limits = {},
                                          std::shared_ptr<terminals::RunnerProcesses> runner = nullptr);

// Writes .server-token and .server-port of the running API again (after a restore replaced
// the data root's files). The error is the system's text.
core::Status write_api_files(const LocalApi& api);

// At exit: removes .server-token and .server-port while they still hold this API's values
// (never the files of another process).
void remove_api_files(const LocalApi& api);

}  // namespace localapi
