// A child process for the tests of outline workshop saves cut off at a step on disk. It either
// runs one save and, before its Nth step (a write, flush, rename, link or unlink of a file in
// the data root), dies as abruptly as a killed process or fails that one step with EIO; or, in
// "openeio", counts only the opening of files of the data root and fails the Nth with EIO (a
// disk that cannot read at that moment); or it loads the workshop as a restarted application
// does and writes it (compact JSON) to a file.
//
//   workshop_step_child save <bookId> <workshopFile> <step|0> kill|eio|openeio
//   workshop_step_child load <bookId> <outFile>
//
// A save prints nothing and exits 0 on success, 1 with the error on stderr; a kill exits 86.
// With TANDREL_STEP_LOG set, each counted step is appended to that file as one line.
#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "core/json_write.h"
#include "planning/outline_load.h"
#include "planning/outline_save.h"
#include "store/paths.h"
#include "tests/support/step_child.h"

using testing_support::at_path;
using testing_support::fd_path;

namespace {

// Set once in main before the save runs; the interposed calls only read them.
struct Steps {
  bool armed = false;
  bool fail = false;   // EIO at the step instead of dying before it
  bool opens = false;  // the steps are the opening of files, and nothing else
  long at = 0;
  long count = 0;
  int log_fd = -1;
  char root[PATH_MAX] = {};
  size_t root_size = 0;
};
Steps steps;

bool in_root(const std::string& path) {
  return steps.root_size > 0 && std::strncmp(path.c_str(), steps.root, steps.root_size) == 0;
}

// Counts a step on a file of the data root: true when that step is to fail with EIO.
bool step(const char* what, const std::string& a, const std::string& b = {}) {
  if (!steps.armed || !(in_root(a) || in_root(b))) return false;
  if (steps.opens != (std::strcmp(what, "open") == 0)) return false;
  ++steps.count;
  if (steps.count == steps.at && !steps.fail) _exit(86);
  if (steps.log_fd >= 0) {
    std::string line = std::string(what) + " " + a + (b.empty() ? "" : " " + b) + "\n";
    (void)syscall(SYS_write, steps.log_fd, line.data(), line.size());
  }
  return steps.count == steps.at;
}

long eio() {
  errno = EIO;
  return -1;
}

// The one body of open, open64 and openat (the mode follows the flags only with O_CREAT or
// O_TMPFILE); the path is worked out only once the steps are armed.
int counted_open(int dir, const char* path, int flags, va_list args) {
  mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  if (steps.armed && step("open", at_path(dir, path))) return static_cast<int>(eio());
  return static_cast<int>(syscall(SYS_openat, dir, path, flags, mode));
}

}  // namespace

// The executable's own definitions take the place of the C library's for the whole program.
extern "C" {

ssize_t write(int fd, const void* buf, size_t n) {
  if (steps.armed && fd != steps.log_fd && fd > 2 && step("write", fd_path(fd))) return eio();
  return syscall(SYS_write, fd, buf, n);
}

int fsync(int fd) {
  if (steps.armed && step("fsync", fd_path(fd))) return static_cast<int>(eio());
  return static_cast<int>(syscall(SYS_fsync, fd));
}

int rename(const char* from, const char* to) noexcept {
  if (step("rename", from, to)) return static_cast<int>(eio());
  return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) noexcept {
  if (step("rename", at_path(from_dir, from), at_path(to_dir, to))) return static_cast<int>(eio());
  return static_cast<int>(syscall(SYS_renameat2, from_dir, from, to_dir, to, 0));
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) noexcept {
  if (step("rename", at_path(from_dir, from), at_path(to_dir, to))) return static_cast<int>(eio());
  return static_cast<int>(syscall(SYS_renameat2, from_dir, from, to_dir, to, flags));
}

int link(const char* from, const char* to) noexcept {
  if (step("link", from, to)) return static_cast<int>(eio());
  return static_cast<int>(syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0));
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  int fd = counted_open(AT_FDCWD, path, flags, args);
  va_end(args);
  return fd;
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  int fd = counted_open(AT_FDCWD, path, flags, args);
  va_end(args);
  return fd;
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  int fd = counted_open(dir, path, flags, args);
  va_end(args);
  return fd;
}

int unlink(const char* path) noexcept {
  if (step("unlink", path)) return static_cast<int>(eio());
  return static_cast<int>(syscall(SYS_unlinkat, AT_FDCWD, path, 0));
}

int unlinkat(int dir, const char* path, int flags) noexcept {
  if (!(flags & AT_REMOVEDIR) && step("unlink", at_path(dir, path))) return static_cast<int>(eio());
  return static_cast<int>(syscall(SYS_unlinkat, dir, path, flags));
}

}  // extern "C"

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "load" && argc == 4) {
    auto workshop = planning::load_outline_workshop(argv[2]);
    if (!workshop) {
      std::cerr << workshop.error() << "\n";
      return 1;
    }
    std::ofstream(argv[3], std::ios::binary) << (*workshop ? core::to_compact(**workshop) : std::string("null"));
    return 0;
  }
  if (mode != "save" || argc != 6) {
    std::cerr << "usage: workshop_step_child save|load ...\n";
    return 2;
  }
  std::ifstream in(argv[3], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  core::json data = core::json::parse(text.str());
  std::string root = store::data_root().string() + "/";
  std::snprintf(steps.root, sizeof steps.root, "%s", root.c_str());
  steps.root_size = std::strlen(steps.root);
  steps.at = std::strtol(argv[4], nullptr, 10);
  steps.fail = std::string(argv[5]) != "kill";
  steps.opens = std::string(argv[5]) == "openeio";
  if (const char* log = std::getenv("TANDREL_STEP_LOG"))
    steps.log_fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  steps.armed = true;
  auto saved = planning::save_outline_workshop(argv[2], data);
  steps.armed = false;
  if (!saved) {
    std::cerr << saved.error() << "\n";
    return 1;
  }
  return 0;
}
