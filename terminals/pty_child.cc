#include "terminals/pty_child.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "core/files.h"
#include "terminals/child_env.h"
#include "terminals/runner_processes.h"
#include "terminals/session_processes.h"

namespace terminals {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kExecFailure[] = "Failed to exec bash\n";
constexpr char kEnterFailure[] = "Failed to enter the working directory\n";

void close_from_3() {
  if (::close_range(3, ~0U, 0) == 0) return;
  struct rlimit lim{};
  int top = (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < 65536)
                ? static_cast<int>(lim.rlim_cur)
                : 65536;
  for (int fd = 3; fd < top; ++fd) ::close(fd);
}

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void run_child(int slave, const char* const* argv, const char* work_dir, bool must_enter,
                            const char* const* envp, int failure_status) {
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  ::setsid();
  ::ioctl(slave, TIOCSCTTY, 0);
  struct termios attrs;
  std::memset(&attrs, 0, sizeof attrs);
  if (::tcgetattr(slave, &attrs) == 0) {
    ::cfmakeraw(&attrs);
    attrs.c_cc[VMIN] = 1;
    attrs.c_cc[VTIME] = 0;
    ::tcsetattr(slave, TCSANOW, &attrs);
  }
  ::dup2(slave, 0);
  ::dup2(slave, 1);
  ::dup2(slave, 2);
  // dup2 onto the slave's own number keeps its close-on-exec flag.
  for (int fd = 0; fd < 3; ++fd) ::fcntl(fd, F_SETFD, 0);
  close_from_3();
  if (work_dir && ::chdir(work_dir) != 0 && must_enter) {
    ssize_t ignored = ::write(2, kEnterFailure, sizeof kEnterFailure - 1);
    (void)ignored;
    ::_exit(127);
  }
  // The environment was composed before the fork: setenv may allocate, which is not safe in
  // the child of a threaded process.
  if (envp) {
    ::execve(argv[0], const_cast<char* const*>(argv), const_cast<char* const*>(envp));
  } else {
    ::execvp(argv[0], const_cast<char* const*>(argv));
  }
  ssize_t ignored = ::write(2, kExecFailure, sizeof kExecFailure - 1);
  (void)ignored;
  ::_exit(failure_status);
}

int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

class Collector {
 public:
  Collector(PtyChild child, RunnerProcesses* runner) : child_(child) {
    int flags = ::fcntl(child_.master, F_GETFL);
    if (flags >= 0) ::fcntl(child_.master, F_SETFL, flags | O_NONBLOCK);
    pidfd_ = open_pidfd(child_.pid);
    processes_.sid = child_.pid;  // the shell leads its own session
    processes_.terminal = terminal_of_master(child_.master);
    out_.bytes.reserve(kReadBlock);
    if (runner) {
      if (runner->add(token_, processes_))
        runner_ = runner;
      else
        ending_ = true;  // the program is ending: this run must not outlive it
    }
  }

  ~Collector() {
    if (runner_) runner_->remove(token_);
    ::close(child_.master);
    if (pidfd_ >= 0) ::close(pidfd_);
  }

  PtyOutput run(Deadline deadline, std::stop_token stop) {
    while (!(reaped_ && output_done_)) {
      // A caller that gave up ends the command as the time limit would.
      if ((deadline && Clock::now() >= *deadline) || stop.stop_requested() || ending_) return kill_at_limit();
      wait_for_event(deadline, stop.stop_possible());
      if (!output_done_) drain();
      if (!reaped_) {
        try_reap();
        // The shell is gone: whatever it wrote is readable now; a job it left in the
        // background may keep the terminal open, so stop reading here.
        if (reaped_ && !output_done_) {
          drain();
          output_done_ = true;
        }
      }
    }
    return std::move(out_);
  }

 private:
  void wait_for_event(Deadline deadline, bool stoppable) {
    int timeout_ms = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      timeout_ms = static_cast<int>(std::clamp<int64_t>(left, 0, 60'000));
    }
    if (stoppable && (timeout_ms < 0 || timeout_ms > 50)) timeout_ms = 50;
    // Without a process descriptor the child's end is noticed by looking every 10 ms.
    if (pidfd_ < 0 && (timeout_ms < 0 || timeout_ms > 10)) timeout_ms = 10;
    pollfd fds[2];
    nfds_t n = 0;
    if (!output_done_) fds[n++] = pollfd{child_.master, POLLIN, 0};
    if (!reaped_ && pidfd_ >= 0) fds[n++] = pollfd{pidfd_, POLLIN, 0};
    ::poll(fds, n, timeout_ms);
  }

  // Reads what is ready; output past the cap is read and dropped so the command never stalls.
  void drain() {
    char block[kReadBlock];
    while (true) {
      ssize_t n = ::read(child_.master, block, sizeof block);
      if (n > 0) {
        keep(block, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      output_done_ = true;  // end of output, or EIO once every holder of the terminal closed it
      return;
    }
  }

  void keep(const char* data, size_t n) {
    size_t room = kOutputCap - out_.bytes.size();
    if (n > room) {
      out_.bytes.append(data, room);
      out_.truncated = true;
    } else {
      out_.bytes.append(data, n);
    }
  }

  void try_reap() {
    int status = 0;
    pid_t r = ::waitpid(child_.pid, &status, WNOHANG);
    if (r == child_.pid) {
      finish(status);
    } else if (r < 0 && errno != EINTR) {
      finish(0);  // already collected elsewhere: taken as a normal exit
    }
  }

  void finish(int status) {
    reaped_ = true;
    out_.exit_code = exit_code_of(status);
  }

  PtyOutput kill_at_limit() {
    // The shell's process group first, then every other process of its session or still on
    // its terminal (a job in a group of its own, a program that left with setsid). The shell
    // is reaped at once and nothing else is waited for.
    ::kill(-child_.pid, SIGKILL);
    ::kill(child_.pid, SIGKILL);
    kill_session(processes_);
    int status = 0;
    while (::waitpid(child_.pid, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    out_.exit_code = -1;
    out_.timed_out = true;
    return std::move(out_);
  }

  PtyChild child_;
  SessionId processes_;
  RunnerProcesses* runner_ = nullptr;
  uint64_t token_ = 0;
  bool ending_ = false;
  int pidfd_ = -1;
  bool reaped_ = false;
  bool output_done_ = false;
  PtyOutput out_;
};

}  // namespace

core::Result<PtyChild> spawn_pty(const PtySpawn& spawn) {
  // Everything the child needs is prepared before the fork.
  std::vector<const char*> argv;
  for (const auto& a : spawn.argv) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  std::vector<const char*> envp;
  if (spawn.env) {
    for (const auto& e : *spawn.env) envp.push_back(e.c_str());
    envp.push_back(nullptr);
  }
  const char* dir = spawn.work_dir.empty() ? nullptr : spawn.work_dir.c_str();

  struct winsize size{};
  size.ws_row = spawn.rows;
  size.ws_col = spawn.cols;
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0)
    return core::fail(fmt::format("openpty failed: {}", core::errno_text(errno)));
  // Other children forked meanwhile must not hold this terminal open.
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);

  pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    ::close(master);
    ::close(slave);
    return core::fail(fmt::format("fork failed: {}", core::errno_text(err)));
  }
  if (pid == 0) run_child(slave, argv.data(), dir, spawn.must_enter, spawn.env ? envp.data() : nullptr, spawn.exec_failure_status);
  ::close(slave);
  return PtyChild{master, pid};
}

core::Result<PtyChild> start_pty_child(const std::string& command, const std::string& work_dir, bool must_enter,
                                       const RunnerProcesses* runner) {
  // The system would cut the line at the NUL and run something else.
  if (command.find('\0') != std::string::npos) return core::fail(std::string(kNulInCommand));
  PtySpawn spawn;
  spawn.argv = {"/bin/bash", "-c", command};
  if (runner) {
    const std::string& mark = runner->mark_entry();
    size_t eq = mark.find('=');
    spawn.env = compose_environment({{mark.substr(0, eq), mark.substr(eq + 1)}});
  }
  // A folder text with a NUL in it names no folder that can be entered.
  if (work_dir.find('\0') == std::string::npos) spawn.work_dir = work_dir;
  spawn.must_enter = must_enter;
  return spawn_pty(spawn);
}

Deadline deadline_after(uint64_t seconds) {
  // About 290 years fit in the clock's nanoseconds; anything near that is no deadline.
  constexpr uint64_t kMax = 100ULL * 365 * 24 * 3600;
  if (seconds > kMax) return std::nullopt;
  return Clock::now() + std::chrono::seconds(seconds);
}

PtyOutput collect_pty_output(PtyChild child, Deadline deadline, std::stop_token stop, RunnerProcesses* runner) {
  Collector collector(child, runner);
  return collector.run(deadline, stop);
}

}  // namespace terminals
