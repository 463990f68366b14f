/*
 * Checks the pseudo-terminal command runner end to end: exit codes, the merged and cleaned output,
 * the output cap and where it cuts, the time limit and the processes it must kill, the
 * working-folder rules, and what the child does not inherit. Each fixture test runs under a fresh
 * HOME from HomeTest. The last test drives the same runner through the terminal_exec command and
 * its argument checks.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/temp_home.h"
#include "terminals/pty_runner.h"

namespace {

using terminals::ExecResult;
using terminals::run_pty_command;
namespace fs = std::filesystem;

// On an error result this fails the test and returns a default ExecResult, so the case's later
// expectations still run.
ExecResult run(const std::string& command, std::optional<std::string> dir = std::nullopt,
               std::optional<uint64_t> limit = 30) {
  auto r = run_pty_command(command, dir, limit);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  return r ? *r : ExecResult{};
}

std::string current_dir() { return fs::current_path().string(); }

// A process that is gone or a zombie no longer runs.
bool stopped_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The state letter comes right after the command name, which sits in parentheses and may itself
  // contain ')'. It is therefore read two characters past the last ')'.
  auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

bool wait_until_stopped(pid_t pid) {
  // Polls up to 500 times at 20 ms, giving about 10 s in all.
  for (int i = 0; i < 500; ++i) {
    if (stopped_running(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class PtyRunner : public testing_support::HomeTest {};

TEST_F(PtyRunner, ExitStatusOfTheShell) {
  // A shell killed by a signal reports exit_code -1.
  const std::pair<const char*, int> cases[] = {{"true", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -9 $$", -1}};
  for (const auto& [command, code] : cases) {
    ExecResult r = run(command);
    EXPECT_EQ(r.exit_code, code) << command;
    EXPECT_FALSE(r.timed_out) << command;
    EXPECT_FALSE(r.truncated) << command;
    EXPECT_EQ(r.stderr_text, "") << command;
  }
}

TEST_F(PtyRunner, MergesBothStreamsAsCleanText) {
  // The expected text shows CR-LF becoming LF, the tab and colour escapes dropped, and stderr
  // folded into stdout.
  ExecResult r = run(R"(printf 'a\r\nb\tc\033[31md\033[0m\n'; echo 错误 >&2)");
  EXPECT_EQ(r.stdout_text, "a\nbcd\n错误\n");
  EXPECT_EQ(r.stderr_text, "");
  EXPECT_EQ(r.exit_code, 0);
}

TEST_F(PtyRunner, KeepsAtMostTheCap) {
  // The cap is 51,200 bytes. Exactly that much is kept without truncation, one byte more sets
  // truncated, and the text never grows past the cap.
  const std::pair<size_t, bool> cases[] = {{51200, false}, {51201, true}, {300000, true}};
  for (const auto& [size, truncated] : cases) {
    ExecResult r = run("head -c " + std::to_string(size) + " /dev/zero | tr '\\0' a");
    EXPECT_EQ(r.truncated, truncated) << size;
    EXPECT_EQ(r.stdout_text, std::string(std::min<size_t>(size, 51200), 'a')) << size;
    EXPECT_EQ(r.exit_code, 0) << size;
  }
}

TEST_F(PtyRunner, CapCutsAMultiByteCharacterIntoReplacement) {
  // 51,199 bytes of 'a', then a three-byte character cut after its first byte.
  ExecResult r = run("head -c 51199 /dev/zero | tr '\\0' a; printf '中'");
  EXPECT_TRUE(r.truncated);
  // The lone first byte of the cut character becomes the three bytes of one replacement character,
  // so the output stays valid UTF-8.
  EXPECT_EQ(r.stdout_text, std::string(51199, 'a') + "\xef\xbf\xbd");
}

TEST_F(PtyRunner, TimeLimitAnswersTheFixedResult) {
  // A limit of 0 times out even for a command that ends at once. Output printed before the limit
  // is dropped in favour of the fixed timeout text.
  for (auto [command, limit] : {std::pair<const char*, uint64_t>{"echo before; sleep 30", 1}, {"true", 0}}) {
    ExecResult r = run(command, std::nullopt, limit);
    EXPECT_EQ(r.stdout_text, "命令执行超时") << command;
    EXPECT_EQ(r.stderr_text, "");
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_FALSE(r.truncated);
    EXPECT_TRUE(r.timed_out);
  }
}

TEST_F(PtyRunner, TimeLimitKillsEveryProcessOnTheTerminal) {
  fs::path pid_file = home_.home() / "job.pid";
  const std::string to_file = " > '" + pid_file.string() + "'";
  const std::string cases[] = {
      "sleep 60 & echo $!" + to_file + "; sleep 60",
      // Left the shell's session, keeping the terminal as inherited or through /dev/tty.
      "setsid sh -c 'echo $$" + to_file + "; exec sleep 60' & sleep 60",
      "setsid sh -c 'echo $$" + to_file + "; exec sleep 60' </dev/tty >/dev/tty 2>&1 & sleep 60",
  };
  for (const auto& command : cases) {
    fs::remove(pid_file);
    ExecResult r = run(command, std::nullopt, 1);
    EXPECT_TRUE(r.timed_out) << command;
    // Each command writes the pid of the process it leaves behind, including ones that left the
    // shell's session through setsid, so the test can check that the timeout reached them.
    pid_t job = std::stoi(testing_support::read_file(pid_file));
    EXPECT_TRUE(wait_until_stopped(job)) << command;
    // Kills any survivor so a failed case leaves no sleeping process behind.
    if (!stopped_running(job)) ::kill(job, SIGKILL);
  }
}

TEST_F(PtyRunner, ReturnsWhenTheShellExitsThoughAJobKeepsTheTerminal) {
  // The background sleep still holds the terminal, yet the runner returns once the shell exits.
  // The first output line is that job's pid, which is killed afterwards.
  ExecResult r = run("sleep 40 & echo $!; echo done", std::nullopt, 20);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  auto line_end = r.stdout_text.find('\n');
  ASSERT_NE(line_end, std::string::npos);
  EXPECT_EQ(r.stdout_text.substr(line_end), "\ndone\n");
  ::kill(std::stoi(r.stdout_text.substr(0, line_end)), SIGKILL);
}

TEST_F(PtyRunner, WorkingFolder) {
  fs::create_directories(home_.home() / "x");
  std::string home = home_.home().string();
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"~/x", home + "/x"},                    // expanded onto HOME
      {std::nullopt, home},                    // the home folder by default
      {"~", current_dir()},                    // a lone tilde is a folder that cannot be entered
      {"~nobody/x", current_dir()},            // so is a tilde with a user name
      {"/no/such/folder", current_dir()},      // the application's folder then
      {std::string("/t\0mp", 5), current_dir()},  // a NUL names no folder
  };
  for (const auto& [dir, expected] : cases) {
    ExecResult r = run("pwd", dir);
    EXPECT_EQ(r.stdout_text, expected + "\n") << dir.value_or("(none)");
  }
  EXPECT_EQ(terminals::expand_tilde("~/"), home + "/");
  EXPECT_EQ(terminals::expand_tilde(""), "");
}

TEST_F(PtyRunner, ChildStartsOnItsOwnTerminalWithNothingInherited) {
  // The parent leaks a descriptor without close-on-exec and ignores SIGUSR1. The child must still
  // report a 50×200 terminal, only descriptors 0 to 2, no ignored signals, and itself as session
  // leader.
  int leaked = ::open("/dev/null", O_RDONLY);  // no close-on-exec
  struct sigaction ignore{}, old{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGUSR1, &ignore, &old);
  ExecResult r = run("stty size; ls /proc/$$/fd | tr '\\n' ' '; echo; grep SigIgn /proc/self/status; "
                     "read -r _ _ _ _ _ sid _ < /proc/$$/stat; [ \"$sid\" -eq $$ ] && echo leader");
  ::sigaction(SIGUSR1, &old, nullptr);
  ::close(leaked);
  EXPECT_EQ(r.stdout_text, "50 200\n0 1 2 \nSigIgn:0000000000000000\nleader\n");
}

TEST_F(PtyRunner, RefusesACommandWithANul) {
  // The explicit length of 17 keeps the NUL and the text after it, which a plain C-string literal
  // would cut off.
  auto r = run_pty_command(std::string("echo a\0; rm -rf x", 17), std::nullopt, 5);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Command contains a NUL character");
}

TEST(TerminalExecCommand, AnswersTheResultAndChecksArguments) {
  testing_support::TempHome home;
  testing_support::CommandHarness harness;
  auto answer = harness.call("terminal_exec", {{"command", "echo hi; exit 4"}, {"timeoutSecs", 10}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, R"({"stdout":"hi\n","stderr":"","exit_code":4,"truncated":false,"timed_out":false})");

  // A missing command key and a negative timeout are both rejected before anything runs. Each
  // error names the argument and the command.
  EXPECT_EQ(harness.err("terminal_exec", {{"workDir", "/tmp"}}),
            "invalid args `command` for command `terminal_exec`: command terminal_exec missing required key command");
  EXPECT_EQ(harness.err("terminal_exec", {{"command", "true"}, {"timeoutSecs", -1}}),
            "invalid args `timeoutSecs` for command `terminal_exec`: invalid value: integer `-1`, expected u64");
}

}  // namespace
