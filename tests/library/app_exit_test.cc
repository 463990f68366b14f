// The program ended by SIGTERM, SIGINT or SIGHUP, run as separate processes: the driver with a
// terminal whose programs ignore the hang-up, and the headless program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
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

#include <fmt/format.h>

#include "core/json_write.h"
#include "tests/support/loopback_socket.h"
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

// Starts the program with the test's HOME; its output goes to `out`. With `soft_files`, it starts
// with that soft limit of open descriptors, as a desktop session starts programs.
Child spawn(const std::vector<std::string>& args, const fs::path& out, rlim_t soft_files = 0) {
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
    if (soft_files > 0) {
      struct rlimit limit{};
      ::getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = soft_files;
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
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

// What a connection received until the reply to one request is complete (a head and the body
// its Content-Length announces), or until `limit` passes.
std::string read_reply(int fd, std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    size_t head_end = got.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      size_t at = got.find("Content-Length: ");
      size_t length = at == std::string::npos ? 0 : std::stoul(got.substr(at + 16));
      if (got.size() >= head_end + 4 + length) return got;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char block[4096];
    ssize_t n = ::read(fd, block, sizeof block);
    if (n <= 0) return got;
    got.append(block, static_cast<size_t>(n));
  }
  return got;
}

uint16_t api_port(const fs::path& data_root) {
  return static_cast<uint16_t>(std::stoi(read_file(data_root / ".server-port")));
}

bool send_text(int fd, const std::string& text) {
  return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Started with the desktop's soft limit of 1,024 descriptors, the program raises it and keeps
// the API's limit of 2,048 connections: a thousand kept-alive clients are all answered, twice,
// and a newcomer too.
TEST_F(AppExitTest, AProgramStartedWithADesktopsDescriptorLimitServesAThousandClients) {
  struct rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max != RLIM_INFINITY && own.rlim_max < 4096) GTEST_SKIP() << "the hard descriptor limit is below 4096";
  struct rlimit raised = own;
  raised.rlim_cur = std::max<rlim_t>(own.rlim_cur, 4096);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);

  Child app = spawn({TANDREL_APP_PATH, "--headless"}, home() / "out.txt", 1024);
  ASSERT_GT(app.pid, 0);
  ASSERT_TRUE(wait_until([&] { return api_files_written(); })) << read_file(home() / "out.txt");
  std::string limits = read_file("/proc/" + std::to_string(app.pid) + "/limits");
  rlim_t expected = own.rlim_max == RLIM_INFINITY ? 16384 : std::min<rlim_t>(own.rlim_max, 16384);
  EXPECT_NE(limits.find(fmt::format("Max open files            {:<21}", expected)), std::string::npos) << limits;

  const uint16_t port = api_port(home_.data_root());
  const std::string request = fmt::format("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port);
  std::vector<testing_support::LoopbackSocket> clients;
  for (int i = 0; i < 1000; ++i) {
    clients.push_back(testing_support::connect_loopback(port));
    ASSERT_GE(clients.back().fd, 0) << i;
  }
  for (int round = 0; round < 2; ++round) {
    size_t answered = 0;
    for (auto& client : clients) ASSERT_TRUE(send_text(client.fd, request));
    for (auto& client : clients) answered += read_reply(client.fd).starts_with("HTTP/1.1 200") ? 1 : 0;
    EXPECT_EQ(answered, clients.size()) << "round " << round;
  }
  auto newcomer = testing_support::connect_loopback(port);
  ASSERT_TRUE(send_text(newcomer.fd, request));
  EXPECT_TRUE(read_reply(newcomer.fd).starts_with("HTTP/1.1 200"));
  ::close(newcomer.fd);
  for (auto& client : clients) ::close(client.fd);
  clients.clear();

  ::kill(app.pid, SIGTERM);
  EXPECT_EQ(exit_status(app.pid), 0);
  ::close(app.input);
  ::setrlimit(RLIMIT_NOFILE, &own);
}

// Everything the one-shot runner started ends with the program, however the program ends:
// a command still running (/api/exec and terminal_exec) with a nohup job, a program gone off with
// setsid and one deaf to the hang-up, and what a finished command left behind.
TEST_F(AppExitTest, NothingTheRunnerStartedOutlivesTheProgram) {
  auto leaving = [&](const std::string& tag) {
    return fmt::format(
        "nohup sleep 1000 >/dev/null 2>&1 & echo $! > ~/{0}-nohup.pid; "
        "setsid sh -c 'echo $$ > ~/{0}-setsid.pid; exec sleep 1000' </dev/null >/dev/null 2>&1 & "
        "setsid -f sh -c 'echo $$ > ~/{0}-daemon.pid; exec sleep 1000' </dev/null >/dev/null 2>&1; "
        // Each is on its way before the command goes on (or ends and hangs up its terminal).
        "for f in nohup setsid daemon; do while [ ! -s ~/{0}-$f.pid ]; do sleep 0.02; done; done; ",
        tag);
  };
  const std::string deaf = "sh -c 'echo $$ > ~/{}-deaf.pid; trap \"\" HUP INT TERM; exec sleep 1000'";
  const std::vector<std::string> kinds = {"nohup", "setsid", "daemon"};
  enum class End { kSigterm, kEndOfInput, kSighup };
  for (End end : {End::kSigterm, End::kEndOfInput, End::kSighup}) {
    SCOPED_TRACE(static_cast<int>(end));
    for (const auto& entry : fs::directory_iterator(home()))
      if (entry.path().extension() == ".pid") fs::remove(entry.path());
    for (const char* file : {".server-port", ".server-token"}) fs::remove(home_.data_root() / file);
    Child driver = spawn({TANDREL_INVOKE_PATH}, home() / "out.txt");
    ASSERT_GT(driver.pid, 0);
    std::string lines =
        // Finished at once, leaving its jobs behind.
        core::to_compact(core::json{{"cmd", "terminal_exec"}, {"args", {{"command", leaving("done") + "true"}}}}) +
        "\n" +
        // Still running when the program ends (at the end of input the driver waits for its
        // answer: its time limit ends it, and what it left behind then ends with the program).
        core::to_compact(core::json{{"id", 1},
                                    {"cmd", "terminal_exec"},
                                    {"args",
                                     {{"command", leaving("exec") + fmt::format(fmt::runtime(deaf), "exec")},
                                      {"timeoutSecs", end == End::kEndOfInput ? 3 : 1000}}}}) +
        "\n";
    ASSERT_EQ(::write(driver.input, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    ASSERT_TRUE(wait_until([&] { return api_files_written(); }));
    std::string token = read_file(home_.data_root() / ".server-token");
    std::string body = core::to_compact(core::json{{"command", leaving("api") + fmt::format(fmt::runtime(deaf), "api")},
                                                   {"cwd", home().string()}});
    auto api = testing_support::connect_loopback(api_port(home_.data_root()));
    ASSERT_TRUE(send_text(api.fd, fmt::format("POST /api/exec HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\n"
                                              "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
                                              api_port(home_.data_root()), token, body.size(), body)));

    std::vector<pid_t> started;
    for (const char* tag : {"done", "exec", "api"}) {
      std::vector<std::string> names = kinds;
      if (std::string(tag) != "done") names.push_back("deaf");
      for (const auto& kind : names) {
        pid_t pid = pid_in(home() / fmt::format("{}-{}.pid", tag, kind));
        ASSERT_GT(pid, 0) << tag << " " << kind << ": " << read_file(home() / "out.txt");
        started.push_back(pid);
      }
    }
    for (pid_t pid : started) ASSERT_FALSE(ended(pid)) << pid;

    if (end == End::kEndOfInput) {
      ::close(driver.input);
    } else {
      ::kill(driver.pid, end == End::kSigterm ? SIGTERM : SIGHUP);
    }
    EXPECT_EQ(exit_status(driver.pid), 0);
    ::close(api.fd);
    EXPECT_TRUE(wait_until([&] {
      for (pid_t pid : started)
        if (!ended(pid)) return false;
      return true;
    }));
    for (pid_t pid : started)
      if (!ended(pid)) ::kill(pid, SIGKILL);
    if (end != End::kEndOfInput) ::close(driver.input);
  }
}

// An argument that names no option is refused before anything starts, as the driver refuses it:
// a mistyped --headless never opens the window.
TEST_F(AppExitTest, AnUnknownArgumentIsRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {{"--headles"}, "tandrel: 未知参数 --headles\n\n用法: tandrel"},
      {{"--headless", "x"}, "tandrel: 未知参数 x\n\n用法: tandrel"},
      {{"--display=:97", "-x"}, "tandrel: 未知参数 -x\n\n用法: tandrel"},
      {{"书"}, "tandrel: 未知参数 书\n\n用法: tandrel"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {TANDREL_APP_PATH};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Child app = spawn(args, home() / "out.txt");
    ASSERT_GT(app.pid, 0);
    EXPECT_EQ(exit_status(app.pid), 2) << c.args[0];
    EXPECT_TRUE(read_file(home() / "out.txt").starts_with(c.refusal)) << read_file(home() / "out.txt");
    EXPECT_FALSE(api_files_exist());
    ::close(app.input);
  }
}

}  // namespace
