// The program ended by SIGTERM, SIGINT or SIGHUP, run as separate processes: the driver with a
// terminal whose programs ignore the hang-up, and the headless program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/json_write.h"
#include "tests/support/temp_home.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

bool wait_until(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// Gone, or a zombie nobody has collected yet.
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' || text[close + 2] == 'X';
}

pid_t pid_in(const fs::path& file) {
  pid_t pid = -1;
  wait_until([&] {
    std::ifstream in(file);
    return static_cast<bool>(in >> pid) && pid > 0;
  });
  return pid;
}

struct Child {
  pid_t pid = -1;
  int input = -1;  // the child's standard input, kept open
};

// Starts the program with the test's HOME; its output goes to `out`.
Child spawn(const std::vector<std::string>& args, const fs::path& out) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("BUN_HOME=")) env_text.emplace_back(*e);
  std::vector<char*> env, argv;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> args_copy = args;
  for (auto& a : args_copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[0], 0);
    ::dup2(out_fd, 1);
    ::dup2(out_fd, 2);
    ::execve(argv[0], argv.data(), env.data());
    ::_exit(127);
  }
  ::close(pipe_fds[0]);
  ::close(out_fd);
  return {pid, pipe_fds[1]};
}

// The exit status once the child has ended (bounded), -1 when it did not end normally.
int exit_status(pid_t pid) {
  int status = 0;
  bool done = wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
  if (!done) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class AppExitTest : public testing_support::HomeTest {
 protected:
  fs::path home() const { return home_.home(); }
  bool api_files_exist() const {
    return fs::exists(home_.data_root() / ".server-port") || fs::exists(home_.data_root() / ".server-token");
  }
  bool api_files_written() const {
    return fs::exists(home_.data_root() / ".server-port") && fs::exists(home_.data_root() / ".server-token");
  }
};

const std::pair<int, const char*> kExitSignals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};

TEST_F(AppExitTest, AnExitSignalToTheDriverEndsItsTerminalsAndRemovesThePortFiles) {
  // A stand-in bun and coding agent, so that the coding-agent terminal starts its shell.
  fs::path bun = home() / ".bun" / "bin" / "bun";
  write_file(bun, "#!/bin/sh\necho \"BUN-RAN $*\"\n");
  fs::permissions(bun, fs::perms::owner_all);
  write_file(home() / "Projects" / "Kestrune" / "src" / "dev-entry.ts", "// stand-in\n");
  for (auto [sig, name] : kExitSignals) {
    for (const char* file : {"bg.pid", "fg.pid"}) fs::remove(home() / file);
    Child driver = spawn({TANDREL_INVOKE_PATH}, home() / "out.txt");
    ASSERT_GT(driver.pid, 0) << name;
    std::string lines =
        core::to_compact(core::json{{"cmd", "start_terminal"},
                                    {"args", {{"cols", 80}, {"rows", 24}, {"workDir", home().string()}}}}) +
        "\n" +
        core::to_compact(core::json{
            {"cmd", "write_terminal"},
            {"args",
             {{"data", "nohup sleep 1000 >/dev/null 2>&1 & echo $! > ~/bg.pid; "
                       "sh -c 'echo $$ > ~/fg.pid; trap \"\" HUP INT TERM; exec sleep 1000'\n"}}}}) +
        "\n";
    ASSERT_EQ(::write(driver.input, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    pid_t background = pid_in(home() / "bg.pid");
    pid_t foreground = pid_in(home() / "fg.pid");
    ASSERT_GT(background, 0) << name << ": " << read_file(home() / "out.txt");
    ASSERT_GT(foreground, 0) << name << ": " << read_file(home() / "out.txt");
    ASSERT_TRUE(api_files_written()) << name;

    ::kill(driver.pid, sig);
    EXPECT_EQ(exit_status(driver.pid), 0) << name;
    EXPECT_TRUE(wait_until([&] { return ended(background) && ended(foreground); })) << name;
    EXPECT_FALSE(api_files_exist()) << name;
    ::close(driver.input);
    for (pid_t left : {background, foreground})
      if (!ended(left)) ::kill(left, SIGKILL);
  }
}

TEST_F(AppExitTest, AnExitSignalEndsTheHeadlessProgramAsANormalExit) {
  for (auto [sig, name] : kExitSignals) {
    Child app = spawn({TANDREL_APP_PATH, "--headless"}, home() / "out.txt");
    ASSERT_GT(app.pid, 0) << name;
    ASSERT_TRUE(wait_until([&] { return api_files_written(); })) << name;
    ::kill(app.pid, sig);
    EXPECT_EQ(exit_status(app.pid), 0) << name;
    EXPECT_FALSE(api_files_exist()) << name;
    ::close(app.input);
  }
  // A crash leaves the files; the next start writes them anew.
  Child app = spawn({TANDREL_APP_PATH, "--headless"}, home() / "out.txt");
  ASSERT_TRUE(wait_until([&] { return api_files_written(); }));
  ::kill(app.pid, SIGKILL);
  EXPECT_EQ(exit_status(app.pid), -1);
  EXPECT_TRUE(api_files_written());
  std::string old_token = read_file(home_.data_root() / ".server-token");
  app = spawn({TANDREL_APP_PATH, "--headless"}, home() / "out.txt");
  ASSERT_TRUE(wait_until([&] { return read_file(home_.data_root() / ".server-token") != old_token; }));
  ::kill(app.pid, SIGTERM);
  EXPECT_EQ(exit_status(app.pid), 0);
  EXPECT_FALSE(api_files_exist());
}

}  // namespace
