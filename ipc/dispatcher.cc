#include "ipc/dispatcher.h"

#include <atomic>
#include <exception>
#include <memory>

#include <fmt/format.h>

namespace ipc {

Dispatcher::Dispatcher(Context context, std::vector<CommandRow> table)
    : context_(context), rows_(std::move(table)) {
  for (size_t i = 0; i < rows_.size(); ++i) by_name_.emplace(rows_[i].name, i);
}

const CommandRow* Dispatcher::find(std::string_view name) const {
  if (name.size() < 9 || name.size() > 40) return nullptr;
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : &rows_[it->second];
}

namespace {

// A call is answered exactly once, even when its command throws after answering.
void answer_once(Invoke& call) {
  auto answered = std::make_shared<std::atomic<bool>>(false);
  call.respond = [respond = std::move(call.respond), answered](Answer answer) {
    if (!answered->exchange(true) && respond) respond(std::move(answer));
  };
}

// Runs a command; whatever it throws becomes the call's error text instead of ending the program.
void run_guarded(const std::function<void(Context&, Invoke&)>& handler, Context& ctx, Invoke& call) {
  try {
    handler(ctx, call);
  } catch (const std::exception& e) {
    call.respond(core::fail(command_failed(call.name, e.what())));
  } catch (...) {
    call.respond(core::fail(command_failed(call.name, "unknown exception")));
  }
}

}  // namespace

bool Dispatcher::handle_invoke(Invoke call) {
  const CommandRow* row = find(call.name);
  if (!row) return false;
  answer_once(call);
  if (row->runs == Runs::Main) {
    run_guarded(row->handler, context_, call);
    return true;
  }
  auto owned = std::make_shared<Invoke>(std::move(call));
  Context ctx = context_;
  // The task owns a copy of the handler: it may outlive this dispatcher and its table.
  context_.tasks.spawn([handler = row->handler, ctx, owned]() mutable { run_guarded(handler, ctx, *owned); });
  return true;
}

std::string command_failed(std::string_view name, std::string_view what) {
  return fmt::format("命令 {} 执行出错: {}", name, what);
}

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

}  // namespace ipc
