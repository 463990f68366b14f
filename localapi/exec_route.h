#pragma once
// POST /api/exec: runs one command line in a fresh pseudo-terminal on the serving thread and
// answers the bare ExecResult (compact), or an error envelope.
#include "localapi/request.h"
#include "terminals/runner_processes.h"

namespace localapi {

inline constexpr char kApiExecDefaultCwd[] = "/tmp";
inline constexpr uint64_t kApiExecDefaultSeconds = 30;

// With `runner`, the command and whatever it started end with the program.
ApiReply run_api_exec(const ApiRequest& request, terminals::RunnerProcesses* runner = nullptr);

}  // namespace localapi
