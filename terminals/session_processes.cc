#include "terminals/session_processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

#include "core/files.h"

namespace terminals {

namespace {

struct ProcStat {
  char state = '?';
  pid_t sid = -1;
  unsigned long long start = 0;  // clock ticks after boot: with the id, names one process
};

bool parse_number(std::string_view text, auto& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// "/proc/<pid>/stat": after the command name in parentheses (which may itself hold spaces and
// parentheses, hence the last ')'), the fields from the state on, separated by blanks.
std::optional<ProcStat> read_stat(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[1024];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) < 0 && errno == EINTR) {
  }
  ::close(fd);
  if (n <= 0) return std::nullopt;
  std::string_view text(buf, static_cast<size_t>(n));
  size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  text.remove_prefix(close + 1);
  std::vector<std::string_view> fields;
  while (!text.empty() && fields.size() < 20) {
    size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    size_t end = text.find(' ');
    fields.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  }
  // state, ppid, pgrp, session, ..., starttime (the 22nd field of the line, the 20th here)
  ProcStat stat;
  if (fields.size() < 20 || fields[0].empty()) return std::nullopt;
  stat.state = fields[0][0];
  if (!parse_number(fields[3], stat.sid) || !parse_number(fields[19], stat.start)) return std::nullopt;
  return stat;
}

bool holds_terminal(pid_t pid, const std::string& terminal_path) {
  if (terminal_path.empty()) return false;
  bool found = false;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  (void)core::for_each_dir_entry(dir, [&](const core::DirEntryView& entry) {
    char target[256];
    std::string name(entry.name);
    ssize_t n = ::readlinkat(entry.dir_fd, name.c_str(), target, sizeof target);
    found = n > 0 && std::string_view(target, static_cast<size_t>(n)) == terminal_path;
    return !found;
  });
  return found;
}

struct Member {
  pid_t pid;
  unsigned long long start;
};

std::vector<Member> find_members(const SessionId& session) {
  std::vector<Member> members;
  pid_t self = ::getpid();
  (void)core::for_each_dir_entry("/proc", [&](const core::DirEntryView& entry) {
    pid_t pid = 0;
    if (!parse_number(entry.name, pid) || pid <= 0 || pid == self) return true;
    auto stat = read_stat(pid);
    // A zombie holds nothing open and cannot be signalled: its parent collects it.
    if (!stat || stat->state == 'Z' || stat->state == 'X') return true;
    if (stat->sid == session.sid || holds_terminal(pid, session.terminal_path)) members.push_back({pid, stat->start});
    return true;
  });
  return members;
}

int send_signal(pid_t pid, int pidfd, int sig) {
#ifdef SYS_pidfd_send_signal
  if (pidfd >= 0) return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
#endif
  (void)pidfd;
  return ::kill(pid, sig);
}

}  // namespace

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

size_t signal_session(const SessionId& session, int sig) {
  if (session.sid <= 0) return 0;
  size_t signalled = 0;
  for (const Member& m : find_members(session)) {
    // Pinned first, then checked: the descriptor can only name the process that was found.
    int pidfd = open_pidfd(m.pid);
    auto now = read_stat(m.pid);
    if (now && now->start == m.start && send_signal(m.pid, pidfd, sig) == 0) {
      ++signalled;
      if (sig == SIGHUP) send_signal(m.pid, pidfd, SIGCONT);
    }
    if (pidfd >= 0) ::close(pidfd);
  }
  return signalled;
}

}  // namespace terminals
