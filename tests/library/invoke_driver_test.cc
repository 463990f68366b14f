// The command driver run as a separate process, fed JSON lines as a front end would call.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json_write.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using testing_support::HomeTest;
using testing_support::read_file;
using testing_support::write_file;

// The result of one driver process: exit code, stdout split into lines, and all of stderr.
struct DriverRun {
  int exit_code = -1;
  std::vector<std::string> lines;
  std::string err;
};

class InvokeDriverTest : public HomeTest {
 protected:
  // Writes the input to a file and runs the driver through the shell with HOME pointed at the
  // temporary home, stdin from that file and both outputs to files, so this returns only after the
  // driver reaches end of input and exits.
  DriverRun run_driver(const std::string& input) {
    const fs::path in = home_.home() / "in.txt", out = home_.home() / "out.txt", err = home_.home() / "err.txt";
    write_file(in, input);
    std::string command = "HOME='" + home_.home().string() + "' '" + TANDREL_INVOKE_PATH + "' < '" + in.string() +
                          "' > '" + out.string() + "' 2> '" + err.string() + "'";
    int status = std::system(command.c_str());
    DriverRun r;
    // A driver ended by a signal maps to -1, which no test accepts as success.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream lines(read_file(out));
    // getline drops the newlines, and a final newline adds no empty last element.
    for (std::string line; std::getline(lines, line);) r.lines.push_back(line);
    r.err = read_file(err);
    return r;
  }
};

TEST_F(InvokeDriverTest, AnswersOneLinePerCall) {
  // Nine input lines give seven answers: the empty line and the wait_ms line produce none, so
  // answers 2 to 6 shift accordingly.
  auto r = run_driver(
      "{\"cmd\":\"get_books\",\"args\":{}}\n"
      "{\"cmd\":\"create_book\",\"args\":{\"book\":{\"title\":\"书\\n名\"}}}\n"
      "\n"
      "{\"cmd\":\"no_such_command\",\"args\":{}}\n"
      "{\"cmd\":\"sort_books\",\"args\":{}}\n"
      "{\"wait_ms\":1}\n"
      "{\"cmd\":\"search_books\",\"args\":{\"query\":\"书\"}}\n"
      "{\"cmd\":\"delete_book\",\"args\":{\"id\":\"nobook\"}}\n"
      "not json\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(r.lines.size(), 7u) << r.err;
  EXPECT_EQ(r.lines[0], R"({"cmd":"get_books","ok":[]})");
  auto created = core::json::parse(r.lines[1]);
  EXPECT_EQ(created["cmd"], "create_book");
  EXPECT_EQ(created["ok"]["title"], "书\n名");
  // rfind with a start position of 0 is a starts-with test.
  EXPECT_EQ(r.lines[1].rfind(R"({"cmd":"create_book","ok":{"id":")", 0), 0u) << r.lines[1];
  EXPECT_NE(r.lines[1].find(R"("title":"书\n名","cover":null,"coverData":null,)"), std::string::npos) << r.lines[1];
  EXPECT_EQ(r.lines[2], R"({"cmd":"no_such_command","err":"Command no_such_command not found"})");
  EXPECT_EQ(r.lines[3], R"({"cmd":"sort_books","err":"invalid args `sortBy` for command `sort_books`: )"
                        R"(command sort_books missing required key sortBy"})");
  auto found = core::json::parse(r.lines[4]);
  ASSERT_EQ(found["ok"].size(), 1u);
  EXPECT_EQ(found["ok"][0]["id"], created["ok"]["id"]);
  // Deleting an unknown id answers ok null, not an error.
  EXPECT_EQ(r.lines[5], R"({"cmd":"delete_book","ok":null})");
  // A line that is not JSON has no cmd to echo, so its answer carries only err.
  EXPECT_EQ(r.lines[6], R"({"err":"invalid input line: not json"})");
  EXPECT_TRUE(fs::exists(home_.data_root() / "tandrel.db"));
}

TEST_F(InvokeDriverTest, DeeplyNestedArgumentIsRefusedAndTheDriverGoesOn) {
  // 200,000 nested arrays, used once as a top-level argument and once inside an object; each must
  // fail with "recursion limit exceeded", and the third call proves the process is still
  // answering.
  std::string deep = std::string(200000, '[') + std::string(200000, ']');
  auto r = run_driver("{\"cmd\":\"create_book\",\"args\":{\"book\":" + deep + "}}\n" +
                      "{\"cmd\":\"search_books\",\"args\":{\"query\":{\"q\":" + deep + "}}}\n" +
                      "{\"cmd\":\"get_books\",\"args\":{}}\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(r.lines.size(), 3u) << r.err;
  EXPECT_EQ(r.lines[0], R"({"cmd":"create_book","err":"invalid args `book` for command `create_book`: )"
                        R"(recursion limit exceeded"})");
  EXPECT_EQ(r.lines[1], R"({"cmd":"search_books","err":"invalid args `query` for command `search_books`: )"
                        R"(recursion limit exceeded"})");
  EXPECT_EQ(r.lines[2], R"({"cmd":"get_books","ok":[]})");
}

TEST_F(InvokeDriverTest, CallsWithAnIdOverlapAndAnswerWithTheirId) {
  // Six blocking commands that can only all finish together: the first five wait for a file
  // that the sixth creates, so a pool that held later tasks back would never answer them.
  const std::string flag = (home_.home() / "flag").string();
  std::string input;
  for (int i = 1; i <= 6; ++i) {
    // Calls 1 to 5 poll every 50 ms for the flag file and then print "done"; call 6 creates it.
    std::string command = i < 6 ? "while [ ! -e '" + flag + "' ]; do sleep 0.05; done; echo done" : "touch '" + flag + "'";
    input += core::to_compact(core::json{{"id", i},
                                         {"cmd", "terminal_exec"},
                                         {"args", {{"command", command}, {"timeoutSecs", 120}}}}) +
             "\n";
  }
  // A call with an id but no args, and one plain call; only the plain one may be answered without
  // an id.
  input += "{\"id\":\"s\",\"cmd\":\"no_such_command\"}\n{\"cmd\":\"get_books\",\"args\":{}}\n";
  auto r = run_driver(input);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::map<std::string, core::json> by_id;
  size_t plain = 0;
  for (const auto& line : r.lines) {
    auto answer = core::json::parse(line);
    if (!answer.contains("id")) {
      EXPECT_EQ(line, R"({"cmd":"get_books","ok":[]})");
      ++plain;
      continue;
    }
    // Each answer to a call with an id starts with that id.
    EXPECT_EQ(line.rfind("{\"id\":", 0), 0u) << line;
    // Keyed by the JSON dump, so the number 1 becomes "1" and the string s becomes "\"s\"".
    by_id[answer["id"].dump()] = answer;
  }
  EXPECT_EQ(plain, 1u);
  // Seven distinct ids: the six terminal_exec calls plus "s".
  ASSERT_EQ(by_id.size(), 7u) << r.err;
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(by_id[std::to_string(i)]["cmd"], "terminal_exec");
    EXPECT_NE(by_id[std::to_string(i)]["ok"].dump().find("done"), std::string::npos) << by_id[std::to_string(i)];
  }
  EXPECT_TRUE(by_id["6"].contains("ok")) << by_id["6"];
  EXPECT_EQ(by_id["\"s\""]["err"], "Command no_such_command not found");
}

// A first driver runs in the background reading a FIFO, so it stays alive holding the data root
// while a second driver and the headless app start on the same HOME.
TEST_F(InvokeDriverTest, SecondProcessOnTheSameDataRootRefusesToStart) {
  const fs::path fifo = home_.home() / "in.fifo", out = home_.home() / "first.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string home = "HOME='" + home_.home().string() + "' ";
  ASSERT_EQ(std::system((home + "'" + TANDREL_INVOKE_PATH + "' < '" + fifo.string() + "' > '" + out.string() +
                         "' 2>&1 &")
                            .c_str()),
            0);
  int input = ::open(fifo.c_str(), O_WRONLY);  // waits until the first driver opens its end
  ASSERT_GE(input, 0);
  const std::string call = "{\"cmd\":\"get_books\",\"args\":{}}\n";
  ASSERT_EQ(::write(input, call.data(), call.size()), static_cast<ssize_t>(call.size()));
  // Its first answer means it holds the data root.
  for (int i = 0; i < 600 && read_file(out).find("get_books") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The loop above waits up to 600 × 100 ms = 60 seconds for this first answer.
  ASSERT_NE(read_file(out).find(R"({"cmd":"get_books","ok":[]})"), std::string::npos) << read_file(out);

  // Both the second driver and the app must print this refusal naming the data root.
  const std::string refusal = "另一个砚舟进程正在使用数据目录 " + home_.data_root().string() + "，请先关闭它再启动。";
  auto second = run_driver(call);
  EXPECT_NE(second.exit_code, 0);
  EXPECT_TRUE(second.lines.empty());
  EXPECT_NE(second.err.find(refusal), std::string::npos) << second.err;
  const fs::path app_err = home_.home() / "app.txt";
  // timeout exits with 124 when it has to kill the app, so the check demands that the app ended by
  // itself with a non-zero status.
  int app = std::system((home + "timeout 60 '" + TANDREL_APP_PATH + "' --headless > /dev/null 2> '" +
                         app_err.string() + "'").c_str());
  EXPECT_TRUE(WIFEXITED(app) && WEXITSTATUS(app) != 0 && WEXITSTATUS(app) != 124) << app;
  EXPECT_NE(read_file(app_err).find(refusal), std::string::npos) << read_file(app_err);

  // Once the first ends, the data root is free again.
  ::close(input);
  // Closing the write end gives the first driver end of input; retries up to 600 times, 100 ms
  // apart, since it may still hold the data root while exiting.
  DriverRun later;
  for (int i = 0; i < 600; ++i) {
    later = run_driver(call);
    if (later.exit_code == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(later.exit_code, 0) << later.err;
  EXPECT_EQ(later.lines, std::vector<std::string>{R"({"cmd":"get_books","ok":[]})"});
}

TEST_F(InvokeDriverTest, SetupFailureEndsTheDriver) {
  // A plain file named Documents makes creating the data root fail with ENOTDIR, and the driver
  // must exit non-zero before answering any call.
  write_file(home_.home() / "Documents", "a file");
  auto r = run_driver("{\"cmd\":\"get_books\",\"args\":{}}\n");
  EXPECT_NE(r.exit_code, 0);
  EXPECT_TRUE(r.lines.empty());
  EXPECT_NE(r.err.find("Not a directory"), std::string::npos) << r.err;
}

}  // namespace
