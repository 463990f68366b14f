// The application entry. It builds the application context on a thread with an 8 MiB stack,
// creates the GTK shell with its main window, runs the setup routine and then the event loop.
// With --headless the setup routine runs on a shell without window or display instead.
#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "app/app_exit.h"
#include "app/descriptor_limit.h"
#include "app/setup_app.h"
#include "app/usage.h"
#include "config/app_config.h"
#include "core/task_pool.h"
#include "ipc/command_table.h"
#include "ipc/dispatcher.h"
#include "store/data_root_lock.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/headless/headless_shell.h"

namespace {

[[noreturn]] void stop(const std::string& message) {
  std::cerr << message << std::endl;
  std::exit(1);
}

// Runs until SIGTERM, SIGINT or SIGHUP, then ends as a normal exit does.
int run_headless() {
  app::block_exit_signals();  // before any thread starts
  // No page listens: events go nowhere, and none is kept.
  shell::HeadlessShell shell([](std::string_view, const std::string&) {});
  // One process per data root; taken before setup writes anything (the API's port and token).
  if (auto st = store::hold_data_root_lock(); !st) stop(st.error());
  if (auto st = app::setup_app(shell); !st) stop("error while running the setup routine: " + st.error());
  app::wait_for_exit_signal();
  app::end_app(shell);
  std::cout.flush();
  std::_Exit(0);
}

gboolean quit_on_signal(gpointer data) {
  if (gtk_main_level() > 0) static_cast<shell::gtk::GtkShell*>(data)->quit();
  return G_SOURCE_CONTINUE;  // a second signal while the program ends changes nothing
}

// The context is built on its own thread with an 8 MiB stack, and waited for.
config::AppContext build_context() {
  struct Job {
    std::optional<config::AppContext> context;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  int err = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        static_cast<Job*>(data)->context = config::build_app_context(config::embedded_assets());
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (err != 0) stop(std::string("failed to spawn the 8 MiB thread that builds the application context: ") + std::strerror(err));
  pthread_join(thread, nullptr);
  if (!job.context) stop("error while building the application context");
  return std::move(*job.context);
}

void run(int argc, char** argv) {
  config::AppContext context = build_context();
  if (!gtk_init_check(&argc, &argv)) stop("error while running the application: cannot open the display");

  core::TaskPool tasks(4, core::TaskPool::kGrowTo);
  shell::gtk::GtkShell shell(context);
  ipc::Dispatcher dispatcher({shell, tasks}, ipc::command_table());
  shell.set_invoke_handler([&dispatcher](std::string name, core::json payload, std::vector<std::string> too_deep,
                                          shell::gtk::Respond respond) {
    ipc::Invoke call;
    call.name = std::move(name);
    call.payload = std::move(payload);
    call.too_deep = std::move(too_deep);
    call.respond = std::move(respond);
    return dispatcher.handle_invoke(std::move(call));
  });
  if (auto st = store::hold_data_root_lock(); !st) {
    // Started from a desktop menu nobody reads standard error: say it in a dialog as well.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                               st.error().c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "砚舟");
    gtk_dialog_run(GTK_DIALOG(dialog));
    stop(st.error());
  }
  // The exit signals quit the event loop, from the loop itself, as closing the window does.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, quit_on_signal, &shell);
  if (auto st = shell.create_main_window(); !st) stop("error while creating the main window: " + st.error());
  if (auto st = app::setup_app(shell, tasks); !st) stop("error while running the setup routine: " + st.error());
  shell.run();
  // The event loop ended (the window was closed, or an exit signal came): the normal end, then
  // the process ends without further clean-up.
  app::end_app(shell);
  std::cout.flush();
  std::_Exit(0);
}

// Takes --headless and GTK's own options (--display and the like) out of the arguments; the
// refusal of what is left (an argument that names no option of this program), if anything is.
std::optional<std::string> refuse_arguments(int& argc, char**& argv, gboolean& headless) {
  GOptionEntry entries[] = {
      {"headless", 0, 0, G_OPTION_ARG_NONE, &headless, nullptr, nullptr},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
  };
  GOptionContext* context = g_option_context_new(nullptr);
  g_option_context_set_help_enabled(context, FALSE);
  g_option_context_set_ignore_unknown_options(context, TRUE);
  g_option_context_add_main_entries(context, entries, nullptr);
  g_option_context_add_group(context, gtk_get_option_group(FALSE));
  GError* error = nullptr;
  bool parsed = g_option_context_parse(context, &argc, &argv, &error);
  g_option_context_free(context);
  if (!parsed) {
    // A GTK option without its value, and the like.
    std::string refusal = std::string("参数有误: ") + (error ? error->message : "");
    if (error) g_error_free(error);
    return refusal;
  }
  if (argc > 1) return std::string("未知参数 ") + argv[1];
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (app::asks_for_help(argc, argv)) {
    std::cout << app::kTandrelUsage;
    return 0;
  }
  // A mistyped --headless must not open the window: refused as tandrel-invoke refuses it.
  gboolean headless = FALSE;
  if (auto refusal = refuse_arguments(argc, argv, headless)) {
    std::cerr << "tandrel: " << *refusal << "\n\n" << app::kTandrelUsage;
    return 2;
  }
  // Before any thread starts, so that every thread and the API see the raised limit.
  app::raise_descriptor_limit();
  if (headless) return run_headless();
  run(argc, argv);
}
