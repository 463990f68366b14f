#include "app/app_exit.h"

#include <pthread.h>

#include <cerrno>
#include <chrono>

#include "library/book_watchers.h"
#include "localapi/start.h"
#include "terminals/session.h"

namespace app {

void end_app(shell::Shell& shell) {
  library::stop_all_book_watchers(shell);
  terminals::end_terminal_sessions(shell, std::chrono::milliseconds(5000));
  if (auto api = shell.states().try_state<localapi::LocalApi>()) localapi::remove_api_files(*api);
}

sigset_t exit_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, sig);
  return set;
}

void block_exit_signals() {
  sigset_t set = exit_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int wait_for_exit_signal() {
  sigset_t set = exit_signals();
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  return sig;
}

}  // namespace app
