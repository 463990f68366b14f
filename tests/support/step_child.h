#pragma once
// The kill tests' two halves: a child program that runs one change and is cut off (or whose step
// fails) at a chosen step on disk, and the test that starts it.
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace testing_support {

// Runs `program` with HOME at `home`; its exit status, or -1. With `log` the child writes the
// steps it takes there; with `fail_errno` the chosen step fails with it instead of ending the
// process.
inline int run_step_child(const std::filesystem::path& program, const std::filesystem::path& home,
                          const std::vector<std::string>& args, const std::filesystem::path& log = {},
                          int fail_errno = 0) {
  std::vector<std::string> env_text = {"HOME=" + home.string()};
  if (!log.empty()) env_text.push_back("TANDREL_STEP_LOG=" + log.string());
  if (fail_errno != 0) env_text.push_back("TANDREL_STEP_ERRNO=" + std::to_string(fail_errno));
  if (const char* path = std::getenv("PATH")) env_text.push_back(std::string("PATH=") + path);
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_text = {program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), env.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// In the child: the path an open descriptor names.
inline std::string fd_path(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return {};
  return std::string(target, static_cast<size_t>(n));
}

// In the child: the path a call relative to a folder descriptor names.
inline std::string at_path(int dir_fd, const char* path) {
  if (!path || path[0] == '/' || dir_fd == AT_FDCWD) return path ? path : "";
  return fd_path(dir_fd) + "/" + path;
}

}  // namespace testing_support
