// Reading outside JSON text, and a call's JSON text, with the strict reader's nesting limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/call_json.h"
#include "core/json_read.h"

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

TEST(OutsideJson, NestingPastTheLimitIsRefusedWhereItStarts) {
  struct Case {
    std::string text;
    std::string error;  // empty: read
  };
  const std::vector<Case> cases = {
      {nested(128), ""},
      {nested(129), "recursion limit exceeded at line 1 column 128"},
      {"{\"a\":" + nested(127) + "}", ""},
      {"{\"a\":" + nested(128) + "}", "recursion limit exceeded at line 1 column 132"},
      // Brackets inside strings are text; the line counts from the last line feed.
      {"{\"s\":\"[{\\\"[\",\n  \"a\":" + nested(128) + "}", "recursion limit exceeded at line 2 column 133"},
      {nested(200000), "recursion limit exceeded at line 1 column 128"},
      {"[" + nested(200000), "recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& c : cases) {
    auto read = core::parse_json(c.text);
    EXPECT_EQ(read ? std::string() : read.error(), c.error) << c.text.substr(0, 40);
    // The strict reader places the same limit at the same column.
    auto strict = core::parse_strict(c.text);
    EXPECT_EQ(strict ? std::string() : strict.error(), c.error) << c.text.substr(0, 40);
  }
  ASSERT_TRUE(core::parse_json(nested(3)));
  EXPECT_EQ(*core::parse_json("{\"b\":[1,2.5,\"x\"],\"a\":null,\"a\":true}"),
            core::json::parse("{\"b\":[1,2.5,\"x\"],\"a\":null,\"a\":true}"));
}

TEST(OutsideJson, OtherErrorsKeepTheLibraryText) {
  for (const std::string& text : std::vector<std::string>{"", "{", "{\"a\":1} x", "[1e999]", "\"\xff\""}) {
    std::string library;
    try {
      core::json parsed = core::json::parse(text);
      (void)parsed;
    } catch (const std::exception& e) {
      library = e.what();
    }
    auto read = core::parse_json(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), library);
  }
}

}  // namespace
