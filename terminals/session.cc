#include "terminals/session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/decode.h"
#include "core/files.h"
#include "core/ids.h"
#include "terminals/child_env.h"
#include "terminals/pty_child.h"
#include "terminals/session_processes.h"
#include "terminals/running.h"
#include "terminals/utf8_pieces.h"

namespace terminals {

// One shell on a pseudo-terminal. Shared by the current-session handle and the session's
// reader; the master descriptor is closed when both have let go, so it is never closed while
// it can still be read or written.
class TerminalSession {
 public:
  TerminalSession(PtyChild child, uint64_t claim) : master_(child.master), pid_(child.pid), claim_(claim) {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    pidfd_ = open_pidfd(pid_);
    // Non-blocking, so that a write to a shell that reads nothing can give way to a stop.
    int flags = ::fcntl(master_, F_GETFL);
    if (flags >= 0) ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    processes_.sid = pid_;  // the shell leads its own session
    processes_.terminal = terminal_of_master(master_);
  }
  ~TerminalSession() {
    ::close(master_);
    if (wake_ >= 0) ::close(wake_);
    if (pidfd_ >= 0) ::close(pidfd_);
  }
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  pid_t pid() const { return pid_; }
  uint64_t claim() const { return claim_; }

  // A stop: the reader hangs up every process of the session, as a closed terminal would,
  // and kills what is still there after a grace period.
  void hang_up() {
    int64_t none = 0;
    hung_up_at_.compare_exchange_strong(none, now_ms());
    poke();
  }

  // The session is over for good (replaced, or the program ends): its reader kills every
  // process of the session and stops reading.
  void end() {
    ended_ = true;
    poke();
  }

  core::Status write(std::string_view bytes) {
    std::lock_guard lock(write_mutex_);
    while (!bytes.empty()) {
      ssize_t n = ::write(master_, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return write_failed(errno);
      // The terminal's input is full: wait for room, unless the session hangs up or ends.
      if (ended_ || hung_up_at_ != 0) return write_failed(EIO);
      pollfd fds[1] = {{master_, POLLOUT, 0}};
      if (::poll(fds, 1, 100) < 0 && errno != EINTR) return write_failed(errno);
      if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fds[0].revents & POLLOUT)) return write_failed(EIO);
    }
    return {};
  }

  core::Status resize(uint16_t cols, uint16_t rows) {
    struct winsize size{};
    size.ws_row = rows;
    size.ws_col = cols;
    if (::ioctl(master_, TIOCSWINSZ, &size) != 0)
      return core::fail(fmt::format("ioctl TIOCSWINSZ failed: {}", core::errno_text(errno)));
    return {};
  }

  // The reader: forwards every chunk of output, then sends "terminal-exit" once. The session
  // ends with a stop, the shell's exit or the end of the output; then every process left on
  // it (a background job, a foreground program deaf to SIGHUP) is hung up, and killed after a
  // grace period, and reading goes on until none is left and the terminal is closed.
  void pump_output(shell::Shell& shell) {
    char block[kReadBlock];
    size_t held = 0;  // bytes of a character cut by the last read, waiting at the block's start
    bool output_open = true;
    int64_t ending_since = 0;  // when the session began to end
    int64_t next_sweep = 0;
    while (true) {
      if (ended_) {
        kill_all();
        break;
      }
      int64_t now = now_ms();
      if (ending_since == 0 && (hung_up_at_ != 0 || !output_open || shell_gone())) ending_since = next_sweep = now;
      int timeout = -1;
      if (ending_since != 0) {
        if (now >= next_sweep) {
          int64_t spent = now - ending_since;
          // Past the limit only a process out of reach (another user's) holds the terminal.
          if (spent >= kGraceMs + kKillLimitMs) break;
          bool kill = spent >= kGraceMs;
          size_t left = signal_session(processes_, kill ? SIGKILL : SIGHUP);
          if (left == 0 && !output_open) break;
          // With the terminal closed, what is left is often only a shell on its way out.
          next_sweep = now + (!output_open ? kClosedRepeatMs : kill ? kKillRepeatMs : kHangUpRepeatMs);
        }
        timeout = static_cast<int>(next_sweep - now);
      } else if (pidfd_ < 0) {
        timeout = kExitCheckMs;  // without a process descriptor the shell's end is looked for
      }
      pollfd fds[3] = {{output_open ? master_ : -1, POLLIN, 0},
                       {wake_, POLLIN, 0},
                       {ending_since == 0 ? pidfd_ : -1, POLLIN, 0}};
      if (::poll(fds, 3, timeout) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents & POLLIN) {
        uint64_t count;
        ssize_t ignored = ::read(wake_, &count, sizeof count);
        (void)ignored;
      }
      if (!output_open || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(master_, block + held, sizeof block - held);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n <= 0) {
        output_open = false;  // end of output, or EIO once every holder of the terminal closed it
        next_sweep = 0;       // look at once whether anything is left
        continue;
      }
      size_t total = held + static_cast<size_t>(n);
      size_t complete = complete_utf8_length(std::string_view(block, total));
      if (complete > 0) send_chunk(shell, std::string_view(block, complete));
      held = total - complete;
      std::memmove(block, block + complete, held);
    }
    if (held > 0) send_chunk(shell, std::string_view(block, held));
    shell::emit_text_event(shell, "terminal-exit", kProcessExited);
    {
      std::lock_guard lock(mutex_);
      output_done_ = true;
    }
    output_done_cv_.notify_all();
  }

  void kill_all() { kill_session(processes_); }

  // Waits (bounded) until the reader has sent "terminal-exit".
  void wait_output_done(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    output_done_cv_.wait_for(lock, limit, [this] { return output_done_; });
  }

  // Collects the shell's exit status, once the reader is done with the session.
  void reap() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }

 private:
  static core::Status write_failed(int err) {
    return core::fail(fmt::format("write failed: {}", core::errno_text(err)));
  }

  static void send_chunk(shell::Shell& shell, std::string_view bytes) {
    if (core::is_valid_utf8(bytes)) {
      shell::emit_text_event(shell, "terminal-output", bytes);
    } else {
      shell::emit_text_event(shell, "terminal-output-bin", core::base64_encode(bytes));
    }
  }

  // Whether the shell has ended; it is left uncollected, so its id stays its own meanwhile.
  bool shell_gone() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
  }

  static constexpr int64_t kGraceMs = 1000;
  static constexpr int64_t kHangUpRepeatMs = 250;  // a bash busy in a command can miss one
  static constexpr int64_t kKillRepeatMs = 100;
  static constexpr int64_t kClosedRepeatMs = 50;
  static constexpr int64_t kKillLimitMs = 3000;
  static constexpr int kExitCheckMs = 100;

  static int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }

  void poke() {
    uint64_t one = 1;
    if (wake_ >= 0) {
      ssize_t ignored = ::write(wake_, &one, sizeof one);
      (void)ignored;
    }
  }

  int master_;
  int wake_ = -1;
  int pidfd_ = -1;
  std::atomic<bool> ended_{false};
  std::atomic<int64_t> hung_up_at_{0};
  pid_t pid_;
  uint64_t claim_;
  SessionId processes_;
  std::mutex mutex_;
  std::condition_variable output_done_cv_;
  bool output_done_ = false;
  std::mutex write_mutex_;
};

// Bookkeeping of the reader threads, kept in TerminalState so that its end can wait for them.
class SessionReaders {
 public:
  static void add(TerminalState& state, const std::shared_ptr<TerminalSession>& session) {
    std::lock_guard lock(state.readers_mutex_);
    std::erase_if(state.read_, [](const auto& w) { return w.expired(); });
    state.read_.push_back(session);
    ++state.readers_;
  }
  static void done(TerminalState& state) {
    // Notified under the lock: the state may be destroyed as soon as the lock is free.
    std::lock_guard lock(state.readers_mutex_);
    --state.readers_;
    state.readers_done_.notify_all();
  }
  static void end_all(TerminalState& state, std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    std::unique_lock lock(state.readers_mutex_);
    for (const auto& w : state.read_) {
      if (auto s = w.lock()) s->end();
    }
    auto all_done = [&] { return state.readers_ == 0; };
    if (limit) {
      state.readers_done_.wait_for(lock, *limit, all_done);
    } else {
      state.readers_done_.wait(lock, all_done);
    }
  }
};

TerminalState::~TerminalState() { SessionReaders::end_all(*this); }

core::Status read_into(const core::JNode& node, TerminalInput& out) {
  if (node.kind == core::JNode::Kind::String) {
    out.bytes = node.text;
    return {};
  }
  if (node.kind != core::JNode::Kind::Array) return core::fail(core::invalid_type(node, "a string or a sequence"));
  out.bytes.clear();
  for (const auto& e : node.elements) {
    uint8_t byte = 0;
    if (auto st = core::read_into(e, byte); !st) return st;
    out.bytes.push_back(static_cast<char>(byte));
  }
  return {};
}

namespace {

void clear_flag_if_owner(shell::Shell& shell, uint64_t claim) {
  auto running = shell.states().try_state<TerminalRunning>();
  if (!running) return;
  std::lock_guard lock(running->mutex);
  if (running->running && running->owner == claim) {
    running->running = false;
    running->owner = 0;
  }
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

void run_reader(std::shared_ptr<TerminalSession> session, shell::Shell* shell, TerminalState* state,
                std::shared_future<void> go) {
  go.wait();
  session->pump_output(*shell);
  clear_flag_if_owner(*shell, session->claim());
  session->reap();
  session.reset();
  SessionReaders::done(*state);
}

}  // namespace

core::Result<uint64_t> claim_terminal(shell::Shell& shell) {
  auto running = shell.states().state<TerminalRunning>();
  std::lock_guard lock(running->mutex);
  if (running->running) return core::fail(kTerminalAlreadyRunning);
  running->running = true;
  running->owner = ++running->last_claim;
  return running->owner;
}

void release_terminal_claim(shell::Shell& shell, uint64_t claim) { clear_flag_if_owner(shell, claim); }

core::Result<std::string> start_pty_session(shell::Shell& shell, uint64_t claim, const SessionStart& start) {
  auto give_back = [&](std::string error) -> core::Result<std::string> {
    release_terminal_claim(shell, claim);
    return core::fail(std::move(error));
  };
  // A NUL would cut a path, name or value short and hand the child something else.
  bool nul = has_nul(start.work_dir) || has_nul(start.init_script);
  for (const auto& [name, value] : start.env) nul = nul || has_nul(name) || has_nul(value);
  if (nul) return give_back(fmt::format("Invalid terminal setting: {}", core::errno_text(EINVAL)));

  auto state = shell.states().state<TerminalState>();
  PtySpawn spawn;
  spawn.argv = {"/bin/bash", "--init-file", start.init_script, "-i"};
  spawn.work_dir = start.work_dir;
  spawn.env = compose_environment(start.env);
  spawn.rows = start.rows;
  spawn.cols = start.cols;
  spawn.exec_failure_status = 1;
  auto child = spawn_pty(spawn);
  if (!child) return give_back(child.error());
  auto session = std::make_shared<TerminalSession>(*child, claim);

  // The reader is started before the session is made current (a thread that cannot be started
  // leaves everything as it was) but reads only once the earlier session has said its end.
  std::promise<void> go_promise;
  std::shared_future<void> go = go_promise.get_future().share();
  try {
    SessionReaders::add(*state, session);
    std::thread(run_reader, session, &shell, state.get(), go).detach();
  } catch (const std::system_error& e) {
    SessionReaders::done(*state);
    session->kill_all();
    session->reap();
    return give_back(fmt::format("Failed to start terminal reader: {}", e.what()));
  }

  std::shared_ptr<TerminalSession> previous;
  {
    std::lock_guard lock(state->mutex);
    previous = std::exchange(state->current, session);
    auto running = shell.states().state<TerminalRunning>();
    std::lock_guard flag(running->mutex);
    running->running = true;
    running->owner = claim;
  }
  if (previous) {
    // Its output and its "terminal-exit" come before anything of the new session.
    previous->end();
    previous->wait_output_done(std::chrono::seconds(5));
  }
  go_promise.set_value();
  return std::to_string(child->pid);
}

void end_terminal_sessions(shell::Shell& shell, std::chrono::milliseconds limit) {
  if (auto state = shell.states().try_state<TerminalState>()) SessionReaders::end_all(*state, limit);
}

core::Status write_terminal(shell::Shell& shell, const TerminalInput& data) {
  auto state = shell.states().try_state<TerminalState>();
  std::shared_ptr<TerminalSession> session;
  if (state) {
    std::lock_guard lock(state->mutex);
    session = state->current;
  }
  if (!session) return core::fail(kNoTerminalSession);
  // Written outside the handle's lock, so that a stop never waits behind a full terminal.
  return session->write(data.bytes);
}

core::Status resize_terminal(shell::Shell& shell, uint16_t cols, uint16_t rows) {
  auto state = shell.states().try_state<TerminalState>();
  if (!state) return core::fail(kNoTerminalSession);
  std::lock_guard lock(state->mutex);
  if (!state->current) return core::fail(kNoTerminalSession);
  return state->current->resize(cols, rows);
}

core::Status stop_terminal(shell::Shell& shell) {
  auto state = shell.states().try_state<TerminalState>();
  std::unique_lock<std::mutex> lock;
  if (state) {
    lock = std::unique_lock(state->mutex);
    if (state->current) state->current->hang_up();
  }
  if (auto running = shell.states().try_state<TerminalRunning>()) {
    std::lock_guard flag(running->mutex);
    running->running = false;
    running->owner = 0;
  }
  return {};
}

}  // namespace terminals
