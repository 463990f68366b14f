#pragma once
// The processes of a terminal session: every process in the session its shell leads, and any
// other process that still holds the session's terminal open (one that left the session with
// setsid but kept its descriptors, or a /dev/tty it opened before). Ending a session signals
// all of them, not only the shell's process group: jobs and programs in the foreground have
// groups of their own.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace terminals {

// A descriptor that follows one process (pidfd_open); -1 when the system cannot give one.
int open_pidfd(pid_t pid);

// A terminal as the system knows it: its device number and the devpts instance that holds it.
// Names and device numbers alone repeat across instances (a container's /dev/pts/0 is another
// terminal than ours).
struct TerminalDevice {
  dev_t instance = 0;  // st_dev: the devpts mount
  dev_t device = 0;    // st_rdev
  bool known = false;
};

// The terminal whose master end `master` is; unknown when the system cannot tell.
TerminalDevice terminal_of_master(int master);

// Whether an open file of this status is that terminal itself.
bool is_terminal(const struct stat& file, const TerminalDevice& terminal);
// Whether an open file of this status is /dev/tty, which stands for a process's controlling
// terminal as it was when the file was opened.
bool is_controlling_tty_node(const struct stat& file);
// A device number as the kernel hands it over in an ioctl (TIOCGDEV) or in /proc (tty_nr).
dev_t decode_kernel_device(uint32_t encoded);

struct SessionId {
  pid_t sid = -1;  // the session leader's process id (the shell's)
  TerminalDevice terminal;
};

// Sends `sig` (and SIGCONT after SIGHUP, so that a stopped job sees it) to every live process
// of the session except this one. A process is signalled only while it is still the one that
// was found (same start time), so a reused process id is never hit. Answers how many were
// signalled.
size_t signal_session(const SessionId& session, int sig);

// Kills every process of the session, again while new ones turn up (a bounded number of rounds).
void kill_session(const SessionId& session);

// Kills every process (but this one) whose environment, as it was started, holds `entry`
// ("NAME=value") exactly, again while new ones turn up (a bounded number of rounds); each only
// while it is still the process that was found.
void kill_marked_processes(std::string_view entry);

}  // namespace terminals
