#pragma once
// A chat wired to the fake messages service: commands go through the real dispatcher, and
// the `chat-stream` payloads are read back from the headless shell.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "assistant/chat_state.h"
#include "tests/support/fake_messages_service.h"
#include "tests/support/temp_home.h"

namespace testing_support {

class ChatTest : public HomeTest {
 protected:
  FakeMessagesService fake_;
  CommandHarness harness_;

  assistant::ChatState& state() { return *harness_.shell().states().state<assistant::ChatState>(); }

  void set_limits(const std::function<void(assistant::TurnLimits&)>& change) {
    auto limits = state().limits();
    change(limits);
    state().set_limits(limits);
  }

  core::json send_args(const std::string& message, const std::string& book_id = "book-1") {
    return {{"message", message},         {"bookId", book_id},       {"bookTitle", "长夜行"},
            {"chapterTitle", "第一章"},   {"apiKey", "tok-secret-123"}, {"baseUrl", fake_.base_url()},
            {"model", "model-x"},         {"plotwickUserId", "u-1"}, {"plotwickModule", "writer"},
            {"plotwickOperationId", "op-9"}};
  }

  // Sends and waits until the turn's threads are done.
  void send_and_wait(const core::json& args) {
    EXPECT_EQ(harness_.ok("chat_send_message", args), nullptr);
    wait_idle();
  }
  void wait_idle() { ASSERT_TRUE(state().wait_idle(std::chrono::seconds(60))); }

  // Every `chat-stream` payload so far, parsed.
  std::vector<core::json> stream() {
    std::vector<core::json> out;
    for (const auto& [name, payload] : harness_.shell().events()) {
      if (name == "chat-stream") out.push_back(core::json::parse(payload));
    }
    return out;
  }
  // The raw payloads, for exact comparisons.
  std::vector<std::string> raw_stream() {
    std::vector<std::string> out;
    for (const auto& [name, payload] : harness_.shell().events()) {
      if (name == "chat-stream") out.push_back(payload);
    }
    return out;
  }
  std::vector<std::string> types() {
    std::vector<std::string> out;
    for (const auto& e : stream()) out.push_back(e["type"]);
    return out;
  }
  // Waits for something the service or the shell shows.
  template <class Pred>
  bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  core::json history() { return harness_.ok("chat_get_history"); }
  fs::path outline_dir(const std::string& book_id = "book-1") {
    return harness_.data_root() / "books" / book_id / "outline";
  }
};

}  // namespace testing_support
