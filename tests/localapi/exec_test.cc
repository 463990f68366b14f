/*
 * Posts shell commands to /api/exec and compares the exact reply, which is the bare result object
 * rather than the success envelope the other routes use. exec_body builds that object with stderr
 * always empty, because the cases show stderr output arriving in stdout. Refusal tests check that
 * bad folders and bad bodies are turned away before any command runs.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "tests/localapi/api_client.h"

namespace localapi_test {
namespace {

namespace fs = std::filesystem;

// Builds the whole expected reply in the server's compact form and field order. fmt prints the
// bools as true or false, and the JSON encoding escapes out.
std::string exec_body(std::string_view out, int code, bool truncated, bool timed_out) {
  return fmt::format(R"({{"stdout":{},"stderr":"","exit_code":{},"truncated":{},"timed_out":{}}})",
                     core::to_compact(core::json(std::string(out))), code, truncated, timed_out);
}

class ApiExecTest : public ApiFixture {};

TEST_F(ApiExecTest, RunsCommandsAndAnswersTheBareResult) {
  struct Case {
    std::string body;
    std::string expected;
  };
  // Carriage returns and terminal escape sequences are stripped, and stderr follows stdout. Being
  // killed by a signal and timing out both report exit code -1; a timeout keeps the output read so
  // far. A zero timeout runs nothing. Output is capped at 51200 bytes, and one byte more sets
  // truncated.
  const Case cases[] = {
      {R"({"command":"pwd"})", exec_body("/tmp\n", 0, false, false)},  // default folder
      {fmt::format(R"({{"command":"pwd","cwd":"{}","other":1}})", home_.home().string()),
       exec_body(home_.home().string() + "\n", 0, false, false)},
      {R"({"command":"printf 'x\\r\\ny\\033[1mz\\n'; echo e >&2; exit 3"})", exec_body("x\nyz\ne\n", 3, false, false)},
      {R"({"command":"kill -9 $$"})", exec_body("", -1, false, false)},
      {R"({"command":"echo before; sleep 30","timeout_secs":1})", exec_body("before\n", -1, false, true)},
      {R"({"command":"echo never","timeout_secs":0})", exec_body("", -1, false, true)},
      {R"({"command":"head -c 51200 /dev/zero | tr '\\0' a"})", exec_body(std::string(51200, 'a'), 0, false, false)},
      {R"({"command":"head -c 51201 /dev/zero | tr '\\0' a"})", exec_body(std::string(51200, 'a'), 0, true, false)},
  };
  for (const auto& c : cases) {
    RawReply r = call("POST", "/api/exec", c.body);
    EXPECT_EQ(r.status, 200) << c.body;
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.body, c.expected) << c.body;
  }
}

// A folder the command cannot enter is refused before anything runs (the command would run in
// the application's own folder); "~" is not expanded.
TEST_F(ApiExecTest, RefusesAFolderThatCannotBeEntered) {
  // Each refused command would create this marker file, so its absence at the end proves none of
  // them ran.
  const std::string marker = (home_.home() / "ran").string();
  const std::string file = (home_.home() / "file").string();
  testing_support::write_file(file, "x");
  const std::pair<std::string, std::string> cases[] = {
      {"/no/such/folder", "Working directory not found: /no/such/folder"},
      {"~", "Working directory not found: ~"},
      {file, "Working directory not found: " + file},
      {"", "Working directory not found: "},
  };
  for (const auto& [cwd, message] : cases) {
    // Each body is built as JSON so that paths and the empty cwd are encoded correctly.
    std::string body = core::to_compact(core::json{{"command", "touch '" + marker + "'"}, {"cwd", cwd}});
    RawReply r = call("POST", "/api/exec", body);
    EXPECT_EQ(r.status, 400) << cwd;
    EXPECT_EQ(r.body, error_body(message)) << cwd;
  }
  // The JSON escape puts a real NUL inside cwd, which gets its own message instead of a lookup.
  RawReply nul = call("POST", "/api/exec", R"({"command":"touch ')" + marker + R"('","cwd":"/t\u0000mp"})");
  EXPECT_EQ(nul.status, 400);
  EXPECT_EQ(nul.body, error_body("Working directory contains a NUL character"));
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(ApiExecTest, RefusesBadBodies) {
  // Parse errors carry the parser's message with line and column. timeout_secs must be a
  // non-negative integer, and a NUL inside the command is refused after parsing.
  const std::pair<std::string, std::string> cases[] = {
      {"", "Invalid JSON: EOF while parsing a value at line 1 column 0"},
      {R"({"cwd":"/"})", "Invalid JSON: missing field `command` at line 1 column 11"},
      {R"({"command":"true","timeout_secs":1.5})", "Invalid JSON: invalid type: floating point `1.5`, expected u64 at line 1 column 36"},
      {R"({"command":"echo a\u0000; touch x"})", "Command contains a NUL character"},
  };
  for (const auto& [body, message] : cases) {
    RawReply r = call("POST", "/api/exec", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.body, error_body(message)) << body;
  }
}

}  // namespace
}  // namespace localapi_test
