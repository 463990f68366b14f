#include "app/app_exit.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "library/book_watchers.h"
#include "localapi/start.h"
#include "terminals/runner_processes.h"
#include "terminals/session.h"

namespace app {

namespace {

// The exit signals' one way in: their handler writes the signal's number here. A handler is
// process-wide, so the signal is taken whichever thread it lands on, also a thread a library
// started before main (the web view's JavaScript engine does), which blocking cannot reach.
int exit_pipe[2] = {-1, -1};

void on_exit_signal(int sig) {
  int saved = errno;
  unsigned char number = static_cast<unsigned char>(sig);
  (void)!::write(exit_pipe[1], &number, 1);
  errno = saved;
}

}  // namespace

void end_app(shell::Shell& shell) {
  library::stop_all_book_watchers(shell);
  terminals::end_terminal_sessions(shell, std::chrono::milliseconds(5000));
  // The one-shot commands too: a job they left behind (nohup, setsid, deaf to the hang-up)
  // would otherwise live on without the program.
  if (auto runner = shell.states().try_state<terminals::RunnerProcesses>()) runner->end_all();
  if (auto api = shell.states().try_state<localapi::LocalApi>()) localapi::remove_api_files(*api);
}

sigset_t exit_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, sig);
  return set;
}

void block_exit_signals() {
  if (exit_pipe[0] < 0 && ::pipe2(exit_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    struct sigaction action{};
    action.sa_handler = on_exit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
  }
  sigset_t set = exit_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int wait_for_exit_signal() {
  // This thread takes the signals too from now on: one is never left pending with nobody to
  // take it.
  sigset_t set = exit_signals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  pollfd wait{exit_pipe[0], POLLIN, 0};
  while (true) {
    unsigned char number = 0;
    if (::read(exit_pipe[0], &number, 1) == 1) return number;
    (void)::poll(&wait, 1, -1);
  }
}

}  // namespace app
