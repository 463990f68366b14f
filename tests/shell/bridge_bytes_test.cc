// Bytes a page's call carries as lines of Base64 text after it become bytes again where the
// call lists them; a list, a place or a line that is not what the bridge sends refuses the
// call, naming what is wrong.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/gtk/bridge_bytes.h"

namespace {

using core::json;
using shell::gtk::restore_call_bytes;

json bytes(std::initializer_list<uint8_t> b) { return json::binary(std::vector<uint8_t>(b)); }

TEST(BridgeBytes, ListedPlacesBecomeBytesAndTheListGoes) {
  struct Case {
    const char* call;
    std::optional<std::string_view> lines;
    json args;
  };
  const Case cases[] = {
      // No list and no lines: the call stays as it came, arrays of numbers too.
      {R"({"id":1,"cmd":"c","args":{"bytes":[1,2]}})", std::nullopt, {{"bytes", {1, 2}}}},
      {R"({"id":1,"cmd":"c","args":{"bytes":""},"base64":["/args/bytes"]})", "AAEC/w==", {{"bytes", bytes({0, 1, 2, 255})}}},
      {R"({"id":1,"cmd":"c","args":{"bytes":""},"base64":["/args/bytes"]})", "", {{"bytes", bytes({})}}},
      // Keys holding "/" and "~", places inside arrays, in the order listed.
      {R"({"id":1,"cmd":"c","args":{"a/b~c":["",{"x":""}]},"base64":["/args/a~1b~0c/0","/args/a~1b~0c/1/x"]})", "AQ==\nAg==",
       {{"a/b~c", json::array({bytes({1}), {{"x", bytes({2})}}})}}},
      {R"({"id":1,"cmd":"c","args":{"a":"","b":""},"base64":["/args/b","/args/a"]})", "\nBwgJ",
       {{"a", bytes({7, 8, 9})}, {"b", bytes({})}}},
      // The arguments themselves as bytes.
      {R"({"id":1,"cmd":"c","args":"","base64":["/args"]})", "BwgJ", bytes({7, 8, 9})},
  };
  for (const auto& c : cases) {
    json call = json::parse(c.call);
    ASSERT_TRUE(restore_call_bytes(call, c.lines)) << c.call;
    EXPECT_FALSE(call.contains("base64")) << c.call;
    EXPECT_EQ(call["args"], c.args) << c.call;
  }
}

TEST(BridgeBytes, WhatTheBridgeNeverSendsRefusesTheCall) {
  struct Case {
    const char* call;
    std::optional<std::string_view> lines;
    const char* error;
  };
  const Case cases[] = {
      {R"({"cmd":"upload_cover","args":{"b":""}})", "AA==", "字节数据没有列出位置"},
      {R"({"cmd":"upload_cover","args":{},"base64":"/args/bytes"})", "AA==", "字节数据的位置列表不是数组"},
      {R"({"cmd":"upload_cover","args":{"b":""},"base64":["/args/b"]})", std::nullopt, "字节数据与列出的位置数目不符"},
      {R"({"cmd":"upload_cover","args":{"b":""},"base64":["/args/b"]})", "AA==\nAA==", "字节数据与列出的位置数目不符"},
      {R"({"cmd":"upload_cover","args":{},"base64":[1]})", "AA==", "字节数据的位置不是文本"},
      {R"({"cmd":"upload_cover","args":{},"cmd2":"","base64":["/cmd2"]})", "AA==", "字节数据的位置 /cmd2 不在参数中"},
      {R"({"cmd":"upload_cover","args":{},"base64":["/argsx"]})", "AA==", "字节数据的位置 /argsx 不在参数中"},
      {R"({"cmd":"upload_cover","args":{},"base64":["/args/bytes"]})", "AA==", "位置 /args/bytes 没有留给字节数据"},
      {R"({"cmd":"upload_cover","args":{"bytes":"x"},"base64":["/args/bytes"]})", "AA==", "位置 /args/bytes 没有留给字节数据"},
      {R"({"cmd":"upload_cover","args":{"b":""},"base64":["/args/~2"]})", "AA==", "位置 /args/~2 没有留给字节数据"},
      {R"({"cmd":"upload_cover","args":{"b":[""]},"base64":["/args/b/x"]})", "AA==", "位置 /args/b/x 没有留给字节数据"},
      {R"({"cmd":"upload_cover","args":{"b":""},"base64":["/args/b"]})", std::string_view("AA=\0=", 5), "位置 /args/b 的字节数据不是有效的 Base64 文本"},
      {R"({"cmd":"upload_cover","args":{"b":""},"base64":["/args/b"]})", "AAE", "位置 /args/b 的字节数据不是有效的 Base64 文本"},
      {R"({"cmd":"upload_cover","args":{"b":""},"base64":["/args/b"]})", "A A=", "位置 /args/b 的字节数据不是有效的 Base64 文本"},
      {R"({"cmd":"upload_cover","args":{"b":""},"base64":["/args/b"]})", "AA==\r", "位置 /args/b 的字节数据不是有效的 Base64 文本"},
  };
  for (const auto& c : cases) {
    json call = json::parse(c.call);
    auto st = restore_call_bytes(call, c.lines);
    ASSERT_FALSE(st) << c.call;
    EXPECT_EQ(st.error(), std::string("命令 upload_cover 的参数无法读取：") + c.error + "。请重新打开窗口后再试。") << c.call;
  }
}

}  // namespace
