// The command driver: runs the setup routine on a headless shell, then one call per line of
// standard input ({"cmd": NAME, "args": OBJECT} or {"wait_ms": N}), printing one answer line
// per call and one line per event. A call line with an "id" is not awaited: its answer line,
// printed when it arrives, starts with the same "id", so overlapping calls can be driven.
#include <chrono>
#include <condition_variable>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "app/app_exit.h"
#include "app/descriptor_limit.h"
#include "app/setup_app.h"
#include "app/usage.h"
#include "core/call_json.h"
#include "core/json_write.h"
#include "core/task_pool.h"
#include "ipc/command_table.h"
#include "ipc/dispatcher.h"
#include "shell/headless/headless_shell.h"
#include "store/data_root_lock.h"

namespace {

std::mutex out_mutex;

void print_line(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::cout << line << '\n' << std::flush;
}

// Calls with an id still unanswered; the driver waits for them before it ends.
struct Outstanding {
  std::mutex mutex;
  std::condition_variable done;
  size_t count = 0;
} outstanding;

std::string answer_line(const std::string& cmd, const ipc::Answer& answer, const std::string& id = {}) {
  std::string head = (id.empty() ? "{" : "{\"id\":" + id + ",") + "\"cmd\":" + core::quote(cmd);
  if (answer) return head + ",\"ok\":" + *answer + "}";
  return head + ",\"err\":" + core::quote(answer.error()) + "}";
}

void handle_line(ipc::Dispatcher& dispatcher, const std::string& line) {
  // Arguments are held to the strict reader's nesting: a deeper value is cut out here and its
  // key refused by the dispatcher, before anything copies it.
  auto parsed = core::parse_json_capped(line, core::kMaxNesting + 1);
  if (!parsed || !parsed->value.is_object()) {
    print_line("{\"err\":" + core::quote("invalid input line: " + line) + "}");
    return;
  }
  core::json& request = parsed->value;
  if (request.contains("wait_ms")) {
    auto ms = request["wait_ms"].is_number() ? request["wait_ms"].get<int64_t>() : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  if (!request.contains("cmd") || !request["cmd"].is_string()) {
    print_line("{\"err\":" + core::quote("missing cmd: " + line) + "}");
    return;
  }
  std::string cmd = request["cmd"].get<std::string>();
  std::string id = request.contains("id") ? core::to_compact(request["id"]) : std::string();
  ipc::Invoke call;
  call.name = cmd;
  call.too_deep = core::too_deep_args(*parsed);
  call.payload = request.contains("args") ? std::move(request["args"]) : core::json::object();
  if (!id.empty()) {
    {
      std::lock_guard lock(outstanding.mutex);
      ++outstanding.count;
    }
    auto finish = [cmd, id](const ipc::Answer& a) {
      print_line(answer_line(cmd, a, id));
      std::lock_guard lock(outstanding.mutex);
      if (--outstanding.count == 0) outstanding.done.notify_all();
    };
    call.respond = finish;
    if (!dispatcher.handle_invoke(std::move(call))) finish(core::fail(ipc::command_not_found(cmd)));
    return;
  }
  auto promise = std::make_shared<std::promise<ipc::Answer>>();
  auto future = promise->get_future();
  call.respond = [promise](ipc::Answer a) { promise->set_value(std::move(a)); };
  if (!dispatcher.handle_invoke(std::move(call))) {
    print_line(answer_line(cmd, core::fail(ipc::command_not_found(cmd))));
    return;
  }
  print_line(answer_line(cmd, future.get()));
}

}  // namespace

int main(int argc, char** argv) {
  if (app::asks_for_help(argc, argv)) {
    std::cout << app::kInvokeUsage;
    return 0;
  }
  if (argc > 1) {
    std::cerr << "tandrel-invoke: 未知参数 " << argv[1] << "\n\n" << app::kInvokeUsage;
    return 2;
  }
  app::raise_descriptor_limit();  // before any thread starts, as the application does
  app::block_exit_signals();      // before any thread starts
  shell::HeadlessShell shell([](std::string_view event, const std::string& payload) {
    print_line("{\"event\":" + core::quote(event) + ",\"payload\":" + payload + "}");
  });
  // One process per data root; taken before setup writes anything (the API's port and token).
  if (auto st = store::hold_data_root_lock(); !st) {
    std::cerr << st.error() << std::endl;
    return 1;
  }
  core::TaskPool tasks(4, core::TaskPool::kGrowTo);
  if (auto st = app::setup_app(shell, tasks); !st) {
    std::cerr << "error while running the setup routine: " << st.error() << std::endl;
    return 1;
  }
  ipc::Dispatcher dispatcher({shell, tasks}, ipc::command_table());
  // SIGTERM, SIGINT and SIGHUP end the driver as the end of its input does, without waiting
  // for the calls under way.
  std::thread([&shell] {
    app::wait_for_exit_signal();
    app::end_app(shell);
    std::cout.flush();
    std::_Exit(0);
  }).detach();

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    try {
      handle_line(dispatcher, line);
    } catch (const std::exception& e) {
      print_line("{\"err\":" + core::quote(std::string("failed to run the call: ") + e.what()) + "}");
    }
  }
  {
    std::unique_lock lock(outstanding.mutex);
    outstanding.done.wait(lock, [] { return outstanding.count == 0; });
  }
  tasks.wait_idle(std::chrono::milliseconds(5000));
  app::end_app(shell);
  std::cout.flush();
  std::_Exit(0);
}
