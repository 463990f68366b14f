// Commands of the AI skills: skill files, the environment they run in, and the HTTP relay.
#include <atomic>

#include <fmt/format.h>

#include "ipc/command_table.h"
#include "aiskill/env.h"
#include "aiskill/files.h"
#include "aiskill/relay.h"
#include "aiskill/relay_threads.h"

namespace ipc {

using std::map;
using std::optional;
using std::string;

namespace {

// Commands that never fail answer their value as a success.
template <class T>
core::Result<core::json> always(T value) {
  // The value goes straight into a json, so the result never holds an error.
  return core::json(std::move(value));
}

// An asynchronous command that gets a thread of its own instead of a shared worker: the
// dispatcher hands the call over at once, and the row made by `make` reads the arguments and
// answers on that thread. Without the registry (a bare shell) it runs as an ordinary task.
template <class Make>
CommandRow on_own_thread(std::string_view name, Make make) {
  // Registered as Main, so the dispatcher runs this lambda inside the call. It only moves the call
  // into shared ownership and hands it on, so the dispatcher returns at once.
  return raw(name, Runs::Main, [name, make](Context& c, Invoke& call) {
    // From here only owned may be answered; the job's copy of the pointer keeps the call alive
    // while it runs.
    auto owned = std::make_shared<Invoke>(std::move(call));
    // Null when the shell's states hold no RelayThreads registry.
    auto threads = c.shell.states().try_state<aiskill::RelayThreads>();
    // Builds the real row on the running thread with that thread's cancel flag, then runs its
    // handler, which reads the arguments and answers the call.
    auto job = [make, c, owned](const std::atomic<bool>& cancel) mutable { make(c, cancel).handler(c, *owned); };
    // A registry that refuses to start a thread gets an error answer; the call is not moved to the
    // pool instead.
    if (threads && threads->start(job)) return;
    if (threads) {
      owned->respond(core::fail(fmt::format("Failed to start a thread for {}", name)));
      return;
    }
    // Without a registry the job runs on the shared pool with a flag that is never set, so it
    // cannot be cancelled.
    c.tasks.spawn([job]() mutable {
      std::atomic<bool> never{false};
      job(never);
    });
  });
}

}  // namespace

// Path arguments are decoded as core::PathText and reach the bodies as string parameters. Rows
// without arg entries take no arguments.
std::vector<CommandRow> aiskill_commands() {
  return {
      sync(
          "aiskill_dir_exists", [](string path) { return always(aiskill::aiskill_dir_exists(path)); },
          arg<core::PathText>("path")),
      sync(
          "aiskill_file_exists", [](string path) { return always(aiskill::aiskill_file_exists(path)); },
          arg<core::PathText>("path")),
      sync(
          "aiskill_read_file", [](string path) { return aiskill::aiskill_read_file(path); }, arg<core::PathText>("path")),
      sync(
          "aiskill_write_file",
          [](string path, string content) { return aiskill::aiskill_write_file(path, content); },
          arg<core::PathText>("path"), arg<string>("content")),
      sync(
          "aiskill_remove_user_skill_dir", [](string path) { return aiskill::aiskill_remove_user_skill_dir(path); },
          arg<core::PathText>("path")),
      sync(
          "aiskill_list_dir", [](string path) { return aiskill::aiskill_list_dir(path); }, arg<core::PathText>("path")),
      sync(
          "aiskill_find_md_files",
          [](string dir) -> core::Result<core::json> {
            // The found list becomes JSON here; a failure keeps its error text.
            auto found = aiskill::aiskill_find_md_files(dir);
            if (!found) return core::fail(found.error());
            return core::json(*found);
          },
          arg<core::PathText>("dir")),
      sync(
          "aiskill_resolve_path", [](string path) { return always(aiskill::aiskill_resolve_path(path)); },
          arg<core::PathText>("path")),
      sync(
          "aiskill_relative_path",
          [](string path, string cwd) { return aiskill::aiskill_relative_path(path, cwd); }, arg<core::PathText>("path"),
          arg<core::PathText>("cwd")),
      sync(
          "aiskill_discover_skill_dirs", [](string base) { return aiskill::aiskill_discover_skill_dirs(base); },
          arg<core::PathText>("basePath")),
      sync(
          "aiskill_append_temp_log",
          [](string file_name, string line) { return aiskill::aiskill_append_temp_log(file_name, line); },
          arg<string>("fileName"), arg<string>("line")),
      sync("aiskill_get_home_dir", [] { return always(aiskill::aiskill_get_home_dir()); }),
      sync("aiskill_get_user_skills_dir", [] { return aiskill::aiskill_get_user_skills_dir(); }),
      sync("aiskill_get_data_dir", [] { return aiskill::aiskill_get_data_dir(); }),
      sync("aiskill_get_claude_config_home", [] { return always(aiskill::aiskill_get_claude_config_home()); }),
      sync("aiskill_get_env_info", [] { return core::Result<core::ojson>(aiskill::aiskill_get_env_info()); }),
      sync("aiskill_generate_session_id", [] { return always(aiskill::aiskill_generate_session_id()); }),
      on_own_thread("aiskill_http_post_non_streaming",
                    [](Context&, const std::atomic<bool>& cancel) {
                      // The inner row is built as a task only to reuse argument reading and
                      // answering; its handler is called directly on the job's thread. The body
                      // keeps cancel by reference and uses it only within this job's run.
                      return task(
                          "aiskill_http_post_non_streaming",
                          [&cancel](string url, map<string, string> headers, string body) {
                            return aiskill::aiskill_http_post_non_streaming(url, headers, body, &cancel);
                          },
                          arg<core::AddressText>("url"), arg<map<string, string>>("headers"), arg<string>("body"));
                    }),
      on_own_thread("aiskill_http_post_stream",
                    [](Context& c, const std::atomic<bool>& cancel) {
                      return task(
                          "aiskill_http_post_stream",
                          [&c, &cancel](string url, map<string, string> headers, string body, string stream_id) {
                            // c is the context copy held by the job, so the shell reference stays
                            // reachable for the whole run.
                            return aiskill::aiskill_http_post_stream(c.shell, url, headers, body, stream_id, &cancel);
                          },
                          arg<core::AddressText>("url"), arg<map<string, string>>("headers"), arg<string>("body"),
                          arg<string>("streamId"));
                    }),
  };
}

}  // namespace ipc
