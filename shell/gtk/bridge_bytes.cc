/*
 * Restores the bytes of a page's call. The text after the call's line is split into Base64 lines,
 * and the call's "base64" list must name exactly as many places, each "/args" or under it and each
 * holding an empty string. Line i is then decoded into the i-th place and the list is erased. Any
 * mismatch goes through refuse, so the call can be left partly restored when an early place
 * succeeds and a later one fails.
 */
#include "shell/gtk/bridge_bytes.h"

#include <fmt/format.h>
#include <sodium.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace shell::gtk {

namespace {

core::Status refuse(const core::json& call, std::string_view what) {
  // The error names the command when "cmd" is a string, and "?" otherwise.
  std::string cmd = call.contains("cmd") && call["cmd"].is_string() ? call["cmd"].get<std::string>() : "?";
  return core::fail(fmt::format("命令 {} 的参数无法读取：{}。请重新打开窗口后再试。", cmd, what));
}

}  // namespace

core::Status restore_call_bytes(core::json& call, std::optional<std::string_view> after) {
  std::vector<std::string_view> lines;
  // An absent `after` gives no lines. A present but empty one gives a single empty line, and so
  // does a trailing line feed at the end; each of these still needs a matching place.
  for (size_t at = 0; after;) {
    size_t end = after->find('\n', at);
    lines.push_back(after->substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  auto list = call.find("base64");
  if (list == call.end()) {
    if (!lines.empty()) return refuse(call, "字节数据没有列出位置");
    return {};
  }
  if (!list->is_array()) return refuse(call, "字节数据的位置列表不是数组");
  if (list->size() != lines.size()) return refuse(call, "字节数据与列出的位置数目不符");
  size_t line = 0;
  for (const auto& place : *list) {
    if (!place.is_string()) return refuse(call, "字节数据的位置不是文本");
    const std::string& where = place.get_ref<const std::string&>();
    if (where != "/args" && !where.starts_with("/args/")) return refuse(call, fmt::format("字节数据的位置 {} 不在参数中", where));
    core::json* value = nullptr;
    try {
      core::json::json_pointer pointer(where);
      if (call.contains(pointer)) value = &call.at(pointer);
    } catch (const core::json::exception&) {
      value = nullptr;
    }
    if (!value || *value != "") return refuse(call, fmt::format("位置 {} 没有留给字节数据", where));
    std::string_view text = lines[line++];
    // This leaves room for the decoded bytes: 8 characters get 8/4*3+3 = 9 bytes, more than the 6
    // they can hold.
    std::vector<uint8_t> bytes(text.size() / 4 * 3 + 3);
    size_t length = 0;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
      return refuse(call, fmt::format("位置 {} 的字节数据不是有效的 Base64 文本", where));
    }
    bytes.resize(length);
    *value = core::json::binary(std::move(bytes));
  }
  call.erase(list);
  return {};
}

}  // namespace shell::gtk
