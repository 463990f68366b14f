// The application entry. Until the desktop window exists it runs the setup routine on a
// headless shell and serves nothing but its background threads.
#include <csignal>
#include <iostream>

#include <unistd.h>

#include "app/setup_app.h"
#include "shell/headless/headless_shell.h"

int main() {
  shell::HeadlessShell shell;
  if (auto st = app::setup_app(shell); !st) {
    std::cerr << "error while running the setup routine: " << st.error() << std::endl;
    return 1;
  }
  while (true) pause();
}
