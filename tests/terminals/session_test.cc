/*
 * Drives the terminal session commands through the command harness on a fixture that supplies a
 * HOME, a stub bun and entry file, and helpers. The helpers start a session, type into it, wait
 * for output, count exit events, and check whether processes ended or were reaped. The tests cover
 * the single-session rule under sequential and racing starts; input, resizing and stopping; the
 * sandbox environment and script; folder names written in shell syntax; linked script paths;
 * failed starts; and the cleanup of every process left on a session's terminal.
 */
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <future>

#include <fmt/format.h>

#include "tests/terminals/test_support.h"
#include "terminals/agent_locate.h"
#include "terminals/sandbox_scripts.h"
#include "terminals/session.h"

namespace terminals_test {
namespace {

class TerminalSessionTest : public TerminalFixture {};

TEST_F(TerminalSessionTest, NoSessionBeforeTheFirstStart) {
  // Before any start, write and resize fail, while stop answers null and sends no event.
  EXPECT_EQ(harness->err("write_terminal", {{"data", "ls\n"}}), "No terminal session");
  EXPECT_EQ(harness->err("resize_terminal", {{"cols", 100}, {"rows", 30}}), "No terminal session");
  EXPECT_EQ(harness->ok("stop_terminal"), nullptr);
  EXPECT_TRUE(shell().events().empty());
}

TEST_F(TerminalSessionTest, WriterTerminalRunsTheAgentTakesInputAndSizeAndStops) {
  pid_t pid = start("start_writer_terminal", "~/books/b1");
  ASSERT_GT(pid, 0);
  fs::path book = home / "books" / "b1";
  EXPECT_TRUE(fs::is_directory(book));
  // Output holding the entry path and the flag shows the agent was launched with them.
  ASSERT_TRUE(output_has(fmt::format("BUN-RAN run {} --dangerously-skip-permissions", writer_entry.string())));

  // One session at a time, whichever terminal asks.
  EXPECT_EQ(harness->err("start_writer_terminal", {{"cols", 80}, {"rows", 24}, {"workDir", "~/books/b2"}}),
            "Terminal session already running");
  EXPECT_EQ(harness->err("start_terminal", {{"cols", 80}, {"rows", 24}, {"workDir", home.string()}}),
            "Terminal session already running");
  // The refused start created no book folder, so the single-session check comes before any side
  // effect.
  EXPECT_FALSE(fs::exists(home / "books" / "b2"));

  // $(pwd) and $((6*7)) are expanded by the live shell, which proves the shell runs in the book
  // folder and takes typed input.
  type("echo \"PWD=<$(pwd)>\" $((6*7))\r");
  EXPECT_TRUE(output_has(fmt::format("PWD=<{}> 42", book.string())));
  // Raw bytes reach the shell unchanged as well.
  harness->ok("write_terminal", {{"data", {101, 99, 104, 111, 32, 0xE4, 0xB8, 0xAD, 10}}});  // "echo 中\n"
  EXPECT_TRUE(output_has("中\n"));

  harness->ok("resize_terminal", {{"cols", 120}, {"rows", 40}});
  type("stty size\n");
  EXPECT_TRUE(output_has("40 120"));

  EXPECT_EQ(harness->ok("stop_terminal"), nullptr);
  // Stop ends the session once: exactly one exit event, then the shell is reaped.
  ASSERT_TRUE(wait_until([&] { return exits() == 1; }));
  EXPECT_TRUE(wait_until([&] { return reaped(pid); }));

  // The place is free again; the new session is the one the commands act on.
  size_t from = mark();
  pid_t second = start("start_writer_terminal", "~/books/b2");
  ASSERT_GT(second, 0);
  EXPECT_NE(second, pid);
  type("stty size\n");
  // The new session has the requested 80×24, not the 120×40 left by the earlier resize.
  EXPECT_TRUE(output_has("24 80", from));
  EXPECT_EQ(harness->ok("stop_terminal"), nullptr);
  ASSERT_TRUE(wait_until([&] { return exits() == 2; }));
  EXPECT_TRUE(wait_until([&] { return reaped(second); }));
  // After a pause the count is unchanged, so no late duplicate exit event arrived.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(exits(), 2u);
}

TEST_F(TerminalSessionTest, OverlappingStartsLetOnlyOneThrough) {
  for (int round = 0; round < 5; ++round) {
    auto first = std::async(std::launch::async, [&] {
      return harness->call("start_writer_terminal", {{"cols", 80}, {"rows", 24}, {"workDir", "~/books/a"}});
    });
    auto second = std::async(std::launch::async, [&] {
      return harness->call("start_terminal", {{"cols", 80}, {"rows", 24}, {"workDir", home.string()}});
    });
    auto a = first.get(), b = second.get();
    // Exactly one of the two racing starts succeeds. The winner's answer is its shell pid as a
    // JSON string.
    ASSERT_NE(a.has_value(), b.has_value()) << round;
    EXPECT_EQ(a ? b.error() : a.error(), "Terminal session already running");
    pid_t pid = static_cast<pid_t>(std::stol(core::json::parse(a ? *a : *b).get<std::string>()));
    harness->ok("stop_terminal");
    // Waiting for both the exit count and the reaping keeps one round's session from overlapping
    // the next.
    ASSERT_TRUE(wait_until([&] { return exits() == static_cast<size_t>(round + 1) && reaped(pid); })) << round;
  }
}

TEST_F(TerminalSessionTest, ShellThatExitsEndsTheSessionOnce) {
  pid_t pid = start("start_writer_terminal", "~/books/b1");
  ASSERT_TRUE(output_has("BUN-RAN"));
  type("exit\n");
  ASSERT_TRUE(wait_until([&] { return exits() == 1; }));
  EXPECT_TRUE(wait_until([&] { return reaped(pid); }));
  // The ended session stays current; a stop still answers null without signalling a
  // process that has been reaped.
  EXPECT_EQ(harness->ok("stop_terminal"), nullptr);
  // The place is free after the shell's own exit, so a new start succeeds.
  EXPECT_GT(start("start_writer_terminal", "~/books/b1"), 0);
}

TEST_F(TerminalSessionTest, CodingAgentTerminalWritesItsScriptAndComposesTheEnvironment) {
  fs::path work = home / "proj" / "work";
  fs::create_directories(work);
  testing_support::write_file(home / "proj" / "src" / "dev-entry.ts", "// the nearest project\n");
  // The env map holds plain values, non-string values, loader and shell-hook variables, an
  // exported-function name and an invalid name. The echoed line below shows which of them survive.
  testing_support::write_file(
      home / "Documents" / "Tandrel" / "global_settings.json",
      R"({"env":{"FOO":"bar","TERM":"xterm-kitty","N":1,"B":true,"LD_PRELOAD":"/x.so","BASH_ENV":"/x",)"
      R"("PROMPT_COMMAND":"touch hijacked","PS0":"$(touch hijacked0) ","BASH_FUNC_ls%%":"() { :; }","bad name":"x"}})");

  pid_t pid = start("start_terminal", work.string());
  ASSERT_GT(pid, 0);
  fs::path script = work / ".kestrune-sandbox.sh";
  EXPECT_EQ(testing_support::read_file(script),
            terminals::agent_sandbox_script(work.string(), bun.string(), (home / "proj/src/dev-entry.ts").string()));
  struct stat st{};
  ASSERT_EQ(::lstat(script.c_str(), &st), 0);
  // lstat checks the script itself, so a link would fail the test. The mode must be exactly 0755.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_TRUE(output_has("BUN-RAN run " + (home / "proj/src/dev-entry.ts").string()));

  type("echo \"<$FOO|$N|$B|$LD_PRELOAD|$BASH_ENV|$PS0|$CLAUDE_CODE_PROVIDER_MANAGED_BY_HOST|$TERM|$BUN_HOME|$PROMPT_COMMAND>\"\n");
  // FOO and TERM come from the settings. N, B, LD_PRELOAD, BASH_ENV and PS0 are empty. BUN_HOME
  // and PROMPT_COMMAND hold the script's own values.
  EXPECT_TRUE(output_has(fmt::format("<bar||||||1|xterm-kitty|{}/.bun/{}|__check_sandbox>", home.string(),
                                     terminals::bun_platform_folder())))
      << output();
  // The folder guard answers instead of resolving the folder without end.
  type("cd / ; echo \"AT=<$(pwd)>\"\n");
  EXPECT_TRUE(output_has("访问被限制"));
  EXPECT_TRUE(output_has(fmt::format("AT=<{}>", work.string())));
  // The absence of both hijacked files shows that neither PROMPT_COMMAND nor PS0 from the settings
  // ever ran.
  EXPECT_FALSE(fs::exists(work / "hijacked"));
  EXPECT_FALSE(fs::exists(work / "hijacked0"));
  harness->ok("stop_terminal");
  EXPECT_TRUE(wait_until([&] { return reaped(pid); }));
}

TEST_F(TerminalSessionTest, FolderNamedInShellSyntaxRunsNothing) {
  // The name mixes double quotes, command substitutions, a backslash, a placeholder, a bang,
  // command separators and a single quote.
  const std::string name = "a\"b$(touch PWNED1)`touch PWNED2`\\n {1}!x;touch PWNED3;'";
  fs::path work = home / name;
  fs::create_directories(work);
  for (const std::string command : {"start_terminal", "start_writer_terminal"}) {
    size_t from = mark();
    // The coding terminal gets the absolute folder, while the writer terminal reaches the same
    // folder through a ~/ path.
    std::string dir = command == "start_terminal" ? work.string() : "~/" + name;
    pid_t pid = start(command, dir);
    ASSERT_GT(pid, 0) << command;
    ASSERT_TRUE(output_has("BUN-RAN", from)) << command;
    type("echo \"PWD=<$(pwd)>\"\n");
    EXPECT_TRUE(output_has(fmt::format("PWD=<{}>", work.string()), from)) << command;
    harness->ok("stop_terminal");
    ASSERT_TRUE(wait_until([&] { return reaped(pid); })) << command;
  }
  // Any PWNED file anywhere under HOME would mean part of the folder name ran as a command.
  for (const auto& entry : fs::recursive_directory_iterator(home))
    EXPECT_FALSE(entry.path().filename().string().starts_with("PWNED")) << entry.path();
}

TEST_F(TerminalSessionTest, ScriptReplacesALinkAndLeavesItsTarget) {
  fs::path work = home / "work";
  fs::create_directories(work);
  fs::path target = home / "precious.txt";
  testing_support::write_file(target, "keep me");
  fs::path data_root = home / "Documents" / "Tandrel";
  struct Case {
    std::string command;
    std::string dir;
    fs::path script;
  };
  const Case cases[] = {{"start_terminal", work.string(), work / ".kestrune-sandbox.sh"},
                        {"start_writer_terminal", "~/books/b1", data_root / ".plotwick-sandbox.sh"}};
  for (const auto& c : cases) {
    // A link placed where the script goes must be replaced by a regular file, and the linked
    // file's content must stay untouched.
    fs::create_symlink(target, c.script);
    pid_t pid = start(c.command, c.dir);
    ASSERT_GT(pid, 0) << c.command;
    EXPECT_FALSE(fs::is_symlink(c.script)) << c.command;
    EXPECT_TRUE(fs::is_regular_file(c.script)) << c.command;
    EXPECT_EQ(testing_support::read_file(target), "keep me") << c.command;
    harness->ok("stop_terminal");
    ASSERT_TRUE(wait_until([&] { return reaped(pid); })) << c.command;
  }
}

TEST_F(TerminalSessionTest, FailedStartsSayWhyAndLeaveThePlaceFree) {
  testing_support::write_file(home / "a-file", "");
  struct Case {
    std::string command;
    std::string dir;
    std::function<void()> before;
    std::string error;
  };
  // PATH is saved because one case points it at a missing folder. It is restored after the loop.
  std::string path = std::getenv("PATH");
  // Each case breaks one prerequisite: a missing work folder, a book path under a regular file, no
  // bun on PATH, and no entry file in the project folders.
  const Case cases[] = {
      {"start_terminal", (home / "missing").string(), [] {},
       "Failed to create sandbox script: No such file or directory (os error 2)"},
      {"start_writer_terminal", (home / "a-file" / "b").string(), [] {},
       "Failed to create book directory: Not a directory (os error 20)"},
      {"start_terminal", home.string(), [&] { fs::remove(bun); ::setenv("PATH", "/nonexistent", 1); }, "bun not found"},
      {"start_writer_terminal", home.string(),
       [&] {
         fs::remove_all(home / "Desktop");
         fs::remove_all(home / "Projects");
       },
       "dev-entry.ts not found in any known Claude Code project location"},
  };
  for (const auto& c : cases) {
    // The before steps are not undone between cases, so each later case also lacks what earlier
    // ones removed.
    c.before();
    EXPECT_EQ(harness->err(c.command, {{"cols", 80}, {"rows", 24}, {"workDir", c.dir}}), c.error) << c.command;
  }
  // No failed start emitted an event.
  EXPECT_TRUE(shell().events().empty());
  ::setenv("PATH", path.c_str(), 1);
  // With bun and the entry file restored, a start succeeds, which proves the failures left the
  // session place free.
  write_executable(bun, "#!/bin/sh\necho BUN-RAN\n");
  testing_support::write_file(writer_entry, "");
  EXPECT_GT(start("start_writer_terminal", "~/b"), 0);
}

TEST_F(TerminalSessionTest, CodingAgentWithoutAProjectAnywhereIsNotStarted) {
  fs::remove_all(home / "Desktop");
  fs::remove_all(home / "Projects");
  // Deep enough that every folder looked through beside the work folder lies inside it.
  fs::path work = home / "w";
  for (int i = 0; i < 16; ++i) work /= "d";
  fs::create_directories(work);
  EXPECT_EQ(harness->err("start_terminal", {{"cols", 80}, {"rows", 24}, {"workDir", work.string()}}),
            "dev-entry.ts not found");
  EXPECT_FALSE(fs::exists(work / ".kestrune-sandbox.sh"));
}

TEST_F(TerminalSessionTest, StopAnswersWhileAWriteWaitsForTheShell) {
  testing_support::write_file(home / "bun-hangs", "");
  pid_t pid = start("start_writer_terminal", "~/books/b1");
  ASSERT_GT(pid, 0);
  // The agent never reads, so the terminal's input fills up and the write waits.
  auto write = std::async(std::launch::async,
                          [&] { return harness->call("write_terminal", {{"data", std::string(1 << 20, 'x')}}); });
  // After 300 ms the 1 MiB write is still blocked.
  EXPECT_EQ(write.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_EQ(harness->ok("stop_terminal"), nullptr);
  // Stop releases the pending write, which then fails with a write error instead of hanging.
  ASSERT_EQ(write.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto answer = write.get();
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().starts_with("write failed: ")) << answer.error();
  EXPECT_TRUE(wait_until([&] { return exits() == 1 && reaped(pid); }));
}

TEST_F(TerminalSessionTest, StopEndsAShellThatIgnoresTheHangUp) {
  pid_t pid = start("start_writer_terminal", "~/books/b1");
  ASSERT_TRUE(output_has("BUN-RAN"));
  // Busy printing, and deaf to SIGHUP: the stop still ends it after its grace period.
  type("trap '' HUP; while :; do echo busy; done\n");
  ASSERT_TRUE(output_has("busy\nbusy\n"));
  EXPECT_EQ(harness->ok("stop_terminal"), nullptr);
  EXPECT_TRUE(wait_until([&] { return exits() == 1 && reaped(pid); }));
  EXPECT_GT(start("start_writer_terminal", "~/books/b1"), 0);
}

TEST_F(TerminalSessionTest, EndingASessionEndsEveryProcessOnIt) {
  // Each case leaves a process on the terminal that the shell's own end would not take along,
  // then ends the session by a stop or by the shell's exit.
  struct Case {
    std::string name;
    std::string command;  // writes the process id of what it leaves behind to $HOME/left.pid
    bool stop;
  };
  const Case cases[] = {
      {"foreground deaf to signals", "bash -c 'echo $$ > ~/left.pid; trap \"\" HUP INT TERM; exec sleep 1000'\n",
       true},
      {"background job", "sleep 1000 & echo $! > ~/left.pid\n", false},
      {"job that ignores SIGHUP and left the terminal", "nohup sleep 1000 </dev/null >/dev/null 2>&1 & echo $! > ~/left.pid\n",
       false},
      {"new session still holding the terminal", "setsid sh -c 'echo $$ > ~/left.pid; exec sleep 1000' &\n", false},
      {"new session holding the terminal through /dev/tty",
       "setsid sh -c 'echo $$ > ~/left.pid; exec sleep 1000' </dev/tty >/dev/tty 2>&1 &\n", true},
  };
  // sessions alternates between writer and coding terminals, and it is also the exit count
  // expected after each case.
  size_t sessions = 0;
  for (const auto& c : cases) {
    fs::remove(home / "left.pid");
    size_t from = mark();
    pid_t shell_pid = start(sessions % 2 ? "start_terminal" : "start_writer_terminal", sessions % 2 ? home.string() : "~/b");
    ++sessions;
    ASSERT_GT(shell_pid, 0) << c.name;
    ASSERT_TRUE(output_has("BUN-RAN", from)) << c.name;
    type(c.command);
    pid_t left = pid_written_to(home / "left.pid");
    ASSERT_GT(left, 0) << c.name;
    if (c.stop) {
      EXPECT_EQ(harness->ok("stop_terminal"), nullptr);
    } else {
      type("exit\n");
    }
    // Each case waits for the exit event, then for the left process to end, then for the shell to
    // be reaped.
    EXPECT_TRUE(wait_until([&] { return exits() == sessions; })) << c.name;
    EXPECT_TRUE(wait_until([&] { return ended(left); })) << c.name;
    EXPECT_TRUE(wait_until([&] { return reaped(shell_pid); })) << c.name;
    // Kills any survivor so a failed case leaves no process behind for later ones.
    if (!ended(left)) ::kill(left, SIGKILL);
  }
  // The place is free again.
  EXPECT_GT(start("start_writer_terminal", "~/b"), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // After the final start the count still equals the number of cases, because the new session
  // added no exit.
  EXPECT_EQ(exits(), sessions);
}

TEST_F(TerminalSessionTest, TheProgramsEndTakesTheSessionsProcessesAlong) {
  pid_t shell_pid = start("start_writer_terminal", "~/b");
  ASSERT_TRUE(output_has("BUN-RAN"));
  type("bash -c 'echo $$ > ~/left.pid; trap \"\" HUP INT TERM; exec sleep 1000'\n");
  pid_t left = pid_written_to(home / "left.pid");
  ASSERT_GT(left, 0);
  // The checks that follow do not wait, so this call must end the signal-deaf process and reap the
  // shell before it returns.
  terminals::end_terminal_sessions(shell(), std::chrono::seconds(30));
  EXPECT_TRUE(ended(left));
  EXPECT_TRUE(reaped(shell_pid));
  EXPECT_EQ(exits(), 1u);
  if (!ended(left)) ::kill(left, SIGKILL);
}

TEST_F(TerminalSessionTest, ManySessionsLeakNoDescriptorAndNoChild) {
  std::vector<pid_t> pids;
  size_t baseline = 0;
  for (int round = 0; round < 12; ++round) {
    pid_t pid = start(round % 2 ? "start_terminal" : "start_writer_terminal", round % 2 ? home.string() : "~/b");
    ASSERT_GT(pid, 0);
    pids.push_back(pid);
    harness->ok("stop_terminal");
    ASSERT_TRUE(wait_until([&] { return exits() == pids.size() && reaped(pid); })) << round;
    // The baseline is taken after the first round, so descriptors opened by that first start are
    // counted in it.
    if (round == 0) baseline = open_descriptors();
  }
  EXPECT_LE(open_descriptors(), baseline);
  // Every shell pid from all twelve rounds must stay reaped.
  for (pid_t pid : pids) EXPECT_TRUE(reaped(pid)) << pid;
}

}  // namespace
}  // namespace terminals_test
