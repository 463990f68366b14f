/*
 * Builds the JSON answer of a command run by copying an ExecResult's five fields under their keys.
 */
#include "terminals/exec_result.h"

namespace terminals {

core::ojson to_ojson(const ExecResult& result) {
  core::ojson out = core::ojson::object();
  out["stdout"] = result.stdout_text;
  out["stderr"] = result.stderr_text;
  out["exit_code"] = result.exit_code;
  out["truncated"] = result.truncated;
  out["timed_out"] = result.timed_out;
  return out;
}

}  // namespace terminals
