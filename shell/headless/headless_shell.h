#pragma once
// The shell without a window: events go to a callback (the command driver prints them,
// tests record them).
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

  explicit HeadlessShell(EventSink sink = {}) : sink_(std::move(sink)) {}
  ~HeadlessShell() override { states().clear(); }

  void emit(std::string_view event, const std::string& payload_json) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload_json);
    if (sink_) sink_(event, payload_json);
  }

  // Every event emitted so far, in order.
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  EventSink sink_;
  std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace shell
