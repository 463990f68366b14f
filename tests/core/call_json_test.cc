// Reading a call's JSON text with the strict reader's nesting limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/call_json.h"

namespace {

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(CallJson, ArgumentsDeeperThanTheStrictReaderAreCutAndNamed) {
  struct Case {
    std::string args;
    std::vector<std::string> too_deep;
  };
  const std::vector<Case> cases = {
      // The args object counts as depth 1, as the strict reader counts a document.
      {"{\"a\":" + nested(127) + "}", {}},
      {"{\"a\":" + nested(128) + ",\"b\":1}", {"a"}},
      {"{\"a\":1,\"b\":{\"c\":" + nested(200000) + "}}", {"b"}},
      {"{\"a\":" + nested(129) + ",\"b\":" + nested(300) + "}", {"a", "b"}},
  };
  for (const auto& c : cases) {
    auto parsed = core::parse_json_capped("{\"cmd\":\"x\",\"args\":" + c.args + "}", core::kMaxNesting + 1);
    ASSERT_TRUE(parsed) << c.args.substr(0, 40);
    EXPECT_EQ(core::too_deep_args(*parsed), c.too_deep) << c.args.substr(0, 40);
    EXPECT_EQ(parsed->value["cmd"], "x");
  }
  auto kept = core::parse_json_capped("{\"args\":{\"a\":1,\"b\":" + nested(300) + "}}", core::kMaxNesting + 1);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->value["args"]["a"], 1);
  EXPECT_TRUE(kept->value["args"]["b"].is_array());  // kept down to the limit, cut below it
}

TEST(CallJson, TextThatIsNotOneDocumentFails) {
  for (const std::string& text : std::vector<std::string>{"", "{", "{\"a\":1} x", "[" + nested(200000)}) {
    EXPECT_FALSE(core::parse_json_capped(text, core::kMaxNesting + 1)) << text.substr(0, 20);
  }
}

}  // namespace
