#include "localapi/exec_route.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include <fmt/format.h>

#include "localapi/body.h"
#include "localapi/reply.h"
#include "terminals/exec_result.h"
#include "terminals/pty_child.h"
#include "terminals/text.h"

namespace localapi {

namespace {

// A folder that cannot be entered would leave the command in the application's own folder.
std::optional<ApiReply> refuse_cwd(const std::string& cwd) {
  if (cwd.find('\0') != std::string::npos) return api_error_response("Working directory contains a NUL character", 400);
  struct stat folder{};
  if (::stat(cwd.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
    return api_error_response(fmt::format("Working directory not found: {}", cwd), 400);
  if (::access(cwd.c_str(), X_OK) != 0)
    return api_error_response(fmt::format("Working directory cannot be entered: {}", cwd), 400);
  return std::nullopt;
}

}  // namespace

ApiReply run_api_exec(const ApiRequest& request, terminals::RunnerProcesses* runner) {
  auto body = decode_body<ExecRequest>(request);
  if (!body) return body.error();
  if (body->command.find('\0') != std::string::npos) return api_error_response(terminals::kNulInCommand, 400);
  // The folder is used as given (no "~" expansion), and must be one the command can enter.
  std::string cwd = body->cwd.value_or(kApiExecDefaultCwd);
  if (auto refused = refuse_cwd(cwd)) return std::move(*refused);
  auto child = terminals::start_pty_child(body->command, cwd, /*must_enter=*/true, runner);
  if (!child) return api_error_response(child.error(), 500);
  terminals::PtyOutput output = terminals::collect_pty_output(
      *child, terminals::deadline_after(body->timeout_secs.value_or(kApiExecDefaultSeconds)), {}, runner);

  terminals::ExecResult result;
  result.stdout_text = terminals::clean_terminal_output(output.bytes);  // on a timeout: what came before it
  result.exit_code = output.exit_code;
  result.truncated = output.truncated;
  result.timed_out = output.timed_out;
  return ApiReply{200, core::to_compact(terminals::to_ojson(result)), nullptr};
}

}  // namespace localapi
