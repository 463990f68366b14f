#pragma once
// The shell without a window: events go to a callback (the command driver prints them) or
// are kept (tests read them back).
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/shell.h"

namespace shell {

class HeadlessShell : public Shell {
 public:
  using EventSink = std::function<void(std::string_view event, const std::string& payload_json)>;

  // Keeps every event it is given, for `events()` (tests read them back).
  HeadlessShell() : keep_(true) {}
  // Hands every event to the sink and keeps none: a process that runs for long (the command
  // driver, `tandrel --headless`) must not hold every event it ever emitted.
  explicit HeadlessShell(EventSink sink) : sink_(std::move(sink)), keep_(false) {}
  ~HeadlessShell() override { states().clear(); }

  void emit(std::string_view event, const std::string& payload_json) override {
    std::lock_guard lock(mutex_);
    if (keep_) events_.emplace_back(std::string(event), payload_json);
    if (sink_) sink_(event, payload_json);
  }

  // Every event emitted so far, in order (none when the shell hands them to a sink).
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  EventSink sink_;
  const bool keep_;
  std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace shell
