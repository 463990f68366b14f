/*
 * Finds and starts Xvfb for the window tests. Xvfb picks its own display number and writes it to a
 * pipe. The parent reads that number, exports it as DISPLAY, and terminates and reaps the server
 * when the object is destroyed.
 */
#include "tests/shell/xvfb_display.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace testing_support {

bool XvfbDisplay::available() {
  const char* path = std::getenv("PATH");
  // When PATH is unset, the search falls back to /usr/bin and /bin.
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && ::access((std::filesystem::path(dir) / "Xvfb").c_str(), X_OK) == 0) return true;
  }
  return false;
}

XvfbDisplay::XvfbDisplay() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  pid_ = ::fork();
  if (pid_ < 0) {
    error_ = "fork failed";
    return;
  }
  if (pid_ == 0) {
    ::dup2(fds[1], 3);
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    ::setsid();
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
    // _Exit leaves the forked child without running the parent's exit handlers.
    std::_Exit(127);
  }
  ::close(fds[1]);
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  ::close(fds[0]);
  if (number.empty()) {
    error_ = "Xvfb did not report a display";
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // A pid of -1 makes ok() false and makes the destructor skip the kill.
    pid_ = -1;
    return;
  }
  display_ = ":" + number;
  ::setenv("DISPLAY", display_.c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
}

XvfbDisplay::~XvfbDisplay() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

}  // namespace testing_support
