/*
 * Starts external programs without waiting for them. spawn_detached launches an argument list
 * through posix_spawnp with the process's environment, the spawn attributes of
 * core::DefaultSignalsSpawnAttr and every descriptor from 3 up closed, then leaves a detached
 * thread to reap the child. opener_program names the program that opens paths: TANDREL_OPENER when
 * set and not empty, otherwise xdg-open.
 */
#include "library/opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "core/files.h"
#include "core/spawn_attr.h"

extern char** environ;

namespace library {

core::Status spawn_detached(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // posix_spawnp takes non-const pointers but does not change the strings, which outlive the call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child inherits only standard input, output and error.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  core::DefaultSignalsSpawnAttr attr;
  pid_t pid = 0;
  // posix_spawnp searches PATH for args[0] and returns an error number instead of setting errno.
  int rc = posix_spawnp(&pid, args[0], &actions, attr.get(), args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return core::fail(core::errno_text(rc));
  // Reap the child whenever it ends so it never lingers as a zombie.
  std::thread([pid] {
    int status = 0;
    // Retried only when a signal interrupts the wait; any other failure ends the thread.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

std::string opener_program() {
  const char* custom = std::getenv("TANDREL_OPENER");
  if (custom && *custom) return custom;
  return "xdg-open";
}

}  // namespace library
