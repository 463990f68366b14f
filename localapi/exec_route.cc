#include "localapi/exec_route.h"

#include "localapi/body.h"
#include "localapi/reply.h"
#include "terminals/exec_result.h"
#include "terminals/pty_child.h"
#include "terminals/text.h"

namespace localapi {

ApiReply run_api_exec(const ApiRequest& request) {
  auto body = decode_body<ExecRequest>(request);
  if (!body) return body.error();
  if (body->command.find('\0') != std::string::npos) return api_error_response(terminals::kNulInCommand, 400);
  // The folder is used as given: no "~" expansion, no existence check.
  auto child = terminals::start_pty_child(body->command, body->cwd.value_or(kApiExecDefaultCwd));
  if (!child) return api_error_response(child.error(), 500);
  terminals::PtyOutput output = terminals::collect_pty_output(*child, terminals::deadline_after(body->timeout_secs.value_or(kApiExecDefaultSeconds)));

  terminals::ExecResult result;
  result.stdout_text = terminals::clean_terminal_output(output.bytes);  // on a timeout: what came before it
  result.exit_code = output.exit_code;
  result.truncated = output.truncated;
  result.timed_out = output.timed_out;
  return ApiReply{200, core::to_compact(terminals::to_ojson(result)), nullptr};
}

}  // namespace localapi
