#pragma once
// Matches a call's name against the command table and runs the command: synchronous ones
// inside the call, asynchronous ones as a task of the worker pool.
#include <string>
#include <unordered_map>
#include <vector>

#include "ipc/command.h"

namespace ipc {

class Dispatcher {
 public:
  Dispatcher(Context context, std::vector<CommandRow> table);

  // False (and no answer) when the name matches no command: the shell then answers
  // "Command {} not found".
  bool handle_invoke(Invoke call);

  size_t size() const { return rows_.size(); }
  const CommandRow* find(std::string_view name) const;

 private:
  Context context_;
  std::vector<CommandRow> rows_;
  std::unordered_map<std::string_view, size_t> by_name_;
};

// The answer of a call whose command threw.
std::string command_failed(std::string_view name, std::string_view what);

// The shell's text for a call that no command handles.
std::string command_not_found(std::string_view name);

}  // namespace ipc
