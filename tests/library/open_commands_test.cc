/*
 * Drives the open_path, reveal_path and open_external_url commands through the command table with
 * OpenerStub in place of the desktop opener, then reads the arguments the opener was given. The
 * tests cover missing paths, paths that begin with a dash, which URL schemes are accepted, and an
 * opener program that cannot be started.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/library/opener_stub.h"

namespace testing_support {
namespace {

class OpenCommandsTest : public HomeTest {
 protected:
  CommandHarness h_;
  OpenerStub opener_{home_.home()};
};

TEST_F(OpenCommandsTest, OpenAndRevealExistingPaths) {
  fs::path missing = home_.home() / "nope";
  EXPECT_EQ(h_.err("open_path", {{"path", missing.string()}}), "路径不存在: " + missing.string());
  EXPECT_EQ(h_.err("reveal_path", {{"path", missing.string()}}), "路径不存在: " + missing.string());

  fs::path folder = home_.home() / "书 稿";
  write_file(folder / "第一章.md", "x");
  EXPECT_EQ(h_.call("open_path", {{"path", folder.string()}}).value(), "null");
  EXPECT_EQ(opener_.lines(1), std::vector<std::string>{folder.string()});
  EXPECT_EQ(h_.call("reveal_path", {{"path", (folder / "第一章.md").string()}}).value(), "null");
  // Revealing a file opens its folder, so the second recorded line is the folder again.
  EXPECT_EQ(opener_.lines(2), (std::vector<std::string>{folder.string(), folder.string()}));
}

TEST_F(OpenCommandsTest, PathsThatLookLikeOptionsStayPaths) {
  fs::path old = fs::current_path();
  // Working in the home makes the relative "-n" resolve; the opener receives "./-n", which it
  // cannot take for an option.
  fs::current_path(home_.home());
  fs::create_directory(home_.home() / "-n");
  auto answer = h_.call("open_path", {{"path", "-n"}});
  fs::current_path(old);
  EXPECT_EQ(answer.value(), "null");
  EXPECT_EQ(opener_.lines(1), std::vector<std::string>{"./-n"});
}

TEST_F(OpenCommandsTest, OnlyWebAddressesAreOpened) {
  // Refused alike: an uppercase HTTP scheme, other schemes, the empty string and a leading dash.
  for (std::string url : {"HTTP://example.com", "ftp://example.com/x", "file:///etc/passwd", "mailto:a@b.c", "",
                          "-https://x"}) {
    EXPECT_EQ(h_.err("open_external_url", {{"url", url}}), "Only http and https URLs can be opened") << url;
  }
  EXPECT_EQ(h_.call("open_external_url", {{"url", " \t https://example.com/a?b=1 \n"}}).value(), "null");
  EXPECT_EQ(opener_.lines(1), std::vector<std::string>{"https://example.com/a?b=1"});
  EXPECT_EQ(h_.call("open_external_url", {{"url", "http://"}}).value(), "null");
  EXPECT_EQ(opener_.lines(2), (std::vector<std::string>{"https://example.com/a?b=1", "http://"}));
}

TEST_F(OpenCommandsTest, AnOpenerThatCannotStartIsReported) {
  ::setenv("TANDREL_OPENER", (home_.home() / "no-such-opener").c_str(), 1);
  // The missing opener program gives ENOENT, reported as its text plus "(os error 2)".
  EXPECT_EQ(h_.err("open_external_url", {{"url", "https://x"}}), "Failed to open URL: No such file or directory (os error 2)");
  std::string dir = home_.home().string();
  EXPECT_EQ(h_.err("open_path", {{"path", dir}}), "无法打开路径 " + dir + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace testing_support
