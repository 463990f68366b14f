#include "ipc/dispatcher.h"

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

bool Dispatcher::handle_invoke(Invoke call) {
  const CommandRow* row = find(call.name);
  if (!row) return false;
  if (row->runs == Runs::Main) {
    row->handler(context_, call);
    return true;
  }
  auto owned = std::make_shared<Invoke>(std::move(call));
  Context ctx = context_;
  // The task owns a copy of the handler: it may outlive this dispatcher and its table.
  context_.tasks.spawn([handler = row->handler, ctx, owned]() mutable { handler(ctx, *owned); });
  return true;
}

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

}  // namespace ipc
