// The command driver run as a separate process, fed JSON lines as a front end would call.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/json_write.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using testing_support::HomeTest;
using testing_support::read_file;
using testing_support::write_file;

struct DriverRun {
  int exit_code = -1;
  std::vector<std::string> lines;
  std::string err;
};

class InvokeDriverTest : public HomeTest {
 protected:
  DriverRun run_driver(const std::string& input) {
    const fs::path in = home_.home() / "in.txt", out = home_.home() / "out.txt", err = home_.home() / "err.txt";
    write_file(in, input);
    std::string command = "HOME='" + home_.home().string() + "' '" + TANDREL_INVOKE_PATH + "' < '" + in.string() +
                          "' > '" + out.string() + "' 2> '" + err.string() + "'";
    int status = std::system(command.c_str());
    DriverRun r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream lines(read_file(out));
    for (std::string line; std::getline(lines, line);) r.lines.push_back(line);
    r.err = read_file(err);
    return r;
  }
};

TEST_F(InvokeDriverTest, AnswersOneLinePerCall) {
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
  EXPECT_EQ(r.lines[1].rfind(R"({"cmd":"create_book","ok":{"id":")", 0), 0u) << r.lines[1];
  EXPECT_NE(r.lines[1].find(R"("title":"书\n名","cover":null,"coverData":null,)"), std::string::npos) << r.lines[1];
  EXPECT_EQ(r.lines[2], R"({"cmd":"no_such_command","err":"Command no_such_command not found"})");
  EXPECT_EQ(r.lines[3], R"({"cmd":"sort_books","err":"invalid args `sortBy` for command `sort_books`: )"
                        R"(command sort_books missing required key sortBy"})");
  auto found = core::json::parse(r.lines[4]);
  ASSERT_EQ(found["ok"].size(), 1u);
  EXPECT_EQ(found["ok"][0]["id"], created["ok"]["id"]);
  EXPECT_EQ(r.lines[5], R"({"cmd":"delete_book","ok":null})");
  EXPECT_EQ(r.lines[6], R"({"err":"invalid input line: not json"})");
  EXPECT_TRUE(fs::exists(home_.data_root() / "tandrel.db"));
}

TEST_F(InvokeDriverTest, DeeplyNestedArgumentIsRefusedAndTheDriverGoesOn) {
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

TEST_F(InvokeDriverTest, SetupFailureEndsTheDriver) {
  write_file(home_.home() / "Documents", "a file");
  auto r = run_driver("{\"cmd\":\"get_books\",\"args\":{}}\n");
  EXPECT_NE(r.exit_code, 0);
  EXPECT_TRUE(r.lines.empty());
  EXPECT_NE(r.err.find("Not a directory"), std::string::npos) << r.err;
}

}  // namespace
