#include "terminals/session_processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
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

bool same_file(const char* a, const char* b) {
  struct stat sa{}, sb{};
  return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The terminal behind a process's /dev/tty descriptor, asked of a copy of the descriptor: the
// file itself only says "/dev/tty". Only a process that sees our mounts is asked, since the
// device number alone does not tell apart the terminals of two devpts instances.
bool dev_tty_is(pid_t pid, int pidfd, int fd, const TerminalDevice& terminal) {
#if defined(SYS_pidfd_getfd) && defined(TIOCGDEV)
  if (pidfd < 0) return false;
  std::string ns = "/proc/" + std::to_string(pid) + "/ns/mnt";
  if (!same_file(ns.c_str(), "/proc/self/ns/mnt")) return false;
  int copy = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, fd, 0));
  if (copy < 0) return false;
  unsigned int encoded = 0;
  bool same = ::ioctl(copy, TIOCGDEV, &encoded) == 0 && decode_kernel_device(encoded) == terminal.device;
  ::close(copy);
  return same;
#else
  (void)pid, (void)pidfd, (void)fd, (void)terminal;
  return false;
#endif
}

bool holds_terminal(pid_t pid, const TerminalDevice& terminal) {
  if (!terminal.known) return false;
  bool found = false;
  int pidfd = -2;  // opened at the first /dev/tty descriptor
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  (void)core::for_each_dir_entry(dir, [&](const core::DirEntryView& entry) {
    std::string name(entry.name);
    // Only a device is looked at further (a file on a mount that hangs is never asked); the
    // name decides nothing, the device itself does.
    char target[16];
    ssize_t n = ::readlinkat(entry.dir_fd, name.c_str(), target, sizeof target);
    if (n < 5 || std::string_view(target, 5) != "/dev/") return true;
    struct stat file{};
    if (::fstatat(entry.dir_fd, name.c_str(), &file, 0) != 0) return true;
    if (is_terminal(file, terminal)) {
      found = true;
    } else if (is_controlling_tty_node(file)) {
      int fd = -1;
      if (pidfd == -2) pidfd = open_pidfd(pid);
      found = parse_number(name, fd) && dev_tty_is(pid, pidfd, fd, terminal);
    }
    return !found;
  });
  if (pidfd >= 0) ::close(pidfd);
  return found;
}

struct Member {
  pid_t pid;
  unsigned long long start;
};

// Every live process but this one that `is_member(pid, stat)` takes.
std::vector<Member> find_processes(const auto& is_member) {
  std::vector<Member> members;
  pid_t self = ::getpid();
  (void)core::for_each_dir_entry("/proc", [&](const core::DirEntryView& entry) {
    pid_t pid = 0;
    if (!parse_number(entry.name, pid) || pid <= 0 || pid == self) return true;
    auto stat = read_stat(pid);
    // A zombie holds nothing open and cannot be signalled: its parent collects it.
    if (!stat || stat->state == 'Z' || stat->state == 'X') return true;
    if (is_member(pid, *stat)) members.push_back({pid, stat->start});
    return true;
  });
  return members;
}

std::vector<Member> find_members(const SessionId& session) {
  if (session.sid <= 0) return {};
  return find_processes([&](pid_t pid, const ProcStat& stat) {
    return stat.sid == session.sid || holds_terminal(pid, session.terminal);
  });
}

// Whether the process's starting environment holds the entry; read only as far as a sane
// environment goes (a few MiB), and never from a process of another user (the system refuses).
bool carries(pid_t pid, std::string_view entry) {
  std::string path = "/proc/" + std::to_string(pid) + "/environ";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char block[16384];
  while (text.size() < (4u << 20)) {
    ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(block, static_cast<size_t>(n));
  }
  ::close(fd);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    if (std::string_view(text).substr(at, end - at) == entry) return true;
    at = end + 1;
  }
  return false;
}

int send_signal(pid_t pid, int pidfd, int sig) {
#ifdef SYS_pidfd_send_signal
  if (pidfd >= 0) return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
#endif
  (void)pidfd;
  return ::kill(pid, sig);
}

// Sends `sig` to each member still the process that was found; answers how many were hit.
size_t signal_members(const std::vector<Member>& members, int sig) {
  size_t signalled = 0;
  for (const Member& m : members) {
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

// Kills what `find` finds, again while it finds any (a bounded number of rounds): processes
// may be started meanwhile.
void kill_while_found(const auto& find) {
  constexpr int kRounds = 200;
  for (int round = 0; round < kRounds && signal_members(find(), SIGKILL) > 0; ++round)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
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

TerminalDevice terminal_of_master(int master) {
  TerminalDevice terminal;
  struct stat file{};
#ifdef TIOCGPTPEER
  int peer = ::ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (peer >= 0) {
    terminal.known = ::fstat(peer, &file) == 0 && S_ISCHR(file.st_mode);
    ::close(peer);
  }
#endif
  if (!terminal.known) {
    char name[128];
    terminal.known = ::ptsname_r(master, name, sizeof name) == 0 && ::stat(name, &file) == 0 && S_ISCHR(file.st_mode);
  }
  if (terminal.known) {
    terminal.instance = file.st_dev;
    terminal.device = file.st_rdev;
  }
  return terminal;
}

bool is_terminal(const struct stat& file, const TerminalDevice& terminal) {
  return terminal.known && S_ISCHR(file.st_mode) && file.st_rdev == terminal.device && file.st_dev == terminal.instance;
}

bool is_controlling_tty_node(const struct stat& file) {
  return S_ISCHR(file.st_mode) && file.st_rdev == ::makedev(5, 0);
}

dev_t decode_kernel_device(uint32_t encoded) {
  // Major in bits 8-19, minor in bits 0-7 and 20-31.
  unsigned int major = (encoded >> 8) & 0xfff;
  unsigned int minor = (encoded & 0xff) | ((encoded >> 12) & 0xfff00);
  return ::makedev(major, minor);
}

size_t signal_session(const SessionId& session, int sig) { return signal_members(find_members(session), sig); }

void kill_session(const SessionId& session) {
  kill_while_found([&] { return find_members(session); });
}

void kill_marked_processes(std::string_view entry) {
  kill_while_found([&] { return find_processes([&](pid_t pid, const ProcStat&) { return carries(pid, entry); }); });
}

}  // namespace terminals
