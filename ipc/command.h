#pragma once
// Binding a command body to its name, its argument keys and kinds, and where it runs.
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "core/task_pool.h"
#include "ipc/args.h"
#include "shell/shell.h"

namespace ipc {

// What command bodies may reach besides their arguments.
struct Context {
  shell::Shell& shell;
  core::TaskPool& tasks;
};

enum class Runs { Main, Task };

struct CommandRow {
  std::string_view name;
  Runs runs;
  // Reads the arguments, runs the body and answers the call.
  std::function<void(Context&, Invoke&)> handler;
};

// Turns a body's result into the call's answer.
inline Answer to_answer(core::Result<core::ojson>&& r) {
  if (!r) return core::fail(std::move(r.error()));
  return core::to_compact(*r);
}
inline Answer to_answer(core::Result<core::json>&& r) {
  if (!r) return core::fail(std::move(r.error()));
  return core::to_compact(*r);
}
inline Answer to_answer(core::Result<JsonText>&& r) {
  if (!r) return core::fail(std::move(r.error()));
  return std::move(r->text);
}
inline Answer to_answer(core::Result<std::string>&& r) {
  if (!r) return core::fail(std::move(r.error()));
  return core::quote(*r);
}
inline Answer to_answer(core::Status&& r) {
  if (!r) return core::fail(std::move(r.error()));
  return std::string("null");
}

namespace detail {

template <class F, class... A>
auto call_body(F& fn, Context& ctx, A&&... args) {
  if constexpr (std::is_invocable_v<F&, Context&, A...>) {
    return fn(ctx, std::forward<A>(args)...);
  } else {
    return fn(std::forward<A>(args)...);
  }
}

template <class F, class... A, size_t... I>
void run_command(std::string_view name, F& fn, const std::tuple<Arg<A>...>& keys, Context& ctx, Invoke& call,
                 std::index_sequence<I...>) {
  (void)name;  // unused by commands without arguments
  std::tuple<A...> values{};
  core::Status status;
  bool ok = ((status = read_arg(call, name, std::get<I>(keys).key, std::get<I>(values)), status.has_value()) && ...);
  if (!ok) {
    call.respond(core::fail(status.error()));
    return;
  }
  call.respond(to_answer(call_body(fn, ctx, std::move(std::get<I>(values))...)));
}

}  // namespace detail

template <class F, class... A>
CommandRow make_row(std::string_view name, Runs runs, F fn, Arg<A>... args) {
  return CommandRow{name, runs, [name, fn = std::move(fn), keys = std::tuple<Arg<A>...>(args...)](Context& ctx,
                                                                                                   Invoke& call) mutable {
                      detail::run_command(name, fn, keys, ctx, call, std::index_sequence_for<A...>{});
                    }};
}

// A command that runs on the main thread inside the dispatcher's call.
template <class F, class... A>
CommandRow sync(std::string_view name, F fn, Arg<A>... args) {
  return make_row(name, Runs::Main, std::move(fn), args...);
}

// A command that runs as one task of the worker pool.
template <class F, class... A>
CommandRow task(std::string_view name, F fn, Arg<A>... args) {
  return make_row(name, Runs::Task, std::move(fn), args...);
}

// A command whose operation reads its own arguments and answers the call itself.
inline CommandRow raw(std::string_view name, Runs runs, std::function<void(Context&, Invoke&)> handler) {
  return CommandRow{name, runs, std::move(handler)};
}

}  // namespace ipc
