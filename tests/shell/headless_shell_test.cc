// The shell without a window: a long-running process holds none of the events it passes on.
#include <gtest/gtest.h>

#include <string>

#include "shell/headless/headless_shell.h"

namespace {

TEST(HeadlessShell, AShellWithASinkPassesEveryEventOnAndKeepsNone) {
  size_t passed = 0;
  shell::HeadlessShell driver([&](std::string_view event, const std::string& payload) {
    passed += event == "chat-stream" && payload.size() == (1u << 20);
  });
  const std::string payload(1u << 20, 'a');
  for (int i = 0; i < 64; ++i) driver.emit("chat-stream", payload);
  EXPECT_EQ(passed, 64u);
  EXPECT_TRUE(driver.events().empty());

  shell::HeadlessShell recording;  // as tests use it: every event is read back
  recording.emit("chat-stream", "1");
  recording.emit("book-dir-changed", "2");
  EXPECT_EQ(recording.events(), (std::vector<std::pair<std::string, std::string>>{{"chat-stream", "1"},
                                                                                  {"book-dir-changed", "2"}}));
}

}  // namespace
