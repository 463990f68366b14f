#pragma once
// The processes of a terminal session: every process in the session its shell leads, and any
// other process that still holds the session's terminal open (one that left the session with
// setsid but kept its descriptors). Ending a session signals all of them, not only the shell's
// process group: jobs and programs in the foreground have groups of their own.
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace terminals {

// A descriptor that follows one process (pidfd_open); -1 when the system cannot give one.
int open_pidfd(pid_t pid);

struct SessionId {
  pid_t sid = -1;             // the session leader's process id (the shell's)
  std::string terminal_path;  // the terminal's name, "/dev/pts/N"; empty when unknown
};

// Sends `sig` (and SIGCONT after SIGHUP, so that a stopped job sees it) to every live process
// of the session except this one. A process is signalled only while it is still the one that
// was found (same start time), so a reused process id is never hit. Answers how many were
// signalled.
size_t signal_session(const SessionId& session, int sig);

}  // namespace terminals
