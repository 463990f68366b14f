/*
 * Refuses outside text holding a NUL before it becomes a path or an address. Both checks share one
 * helper that names what was refused and echoes the text with each NUL written as a backslash and
 * 0. The read_into overloads read the argument's text first, then run the matching check.
 */
#include "core/path_text.h"

#include <fmt/format.h>

#include "core/decode.h"

namespace core {

namespace {

// The text as the user typed it, its NUL made visible.
std::string shown(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  return out;
}

Status refuse_nul(std::string_view text, std::string_view what) {
  if (text.find('\0') == std::string_view::npos) return {};
  return fail(fmt::format("{}含有空字符（NUL），已拒绝: {}", what, shown(text)));
}

template <class T>
Status read_checked(const JNode& n, T& out, Status (*check)(std::string_view)) {
  // A failed read is returned as it is, so the check only ever sees text that was read.
  if (auto st = read_into(n, out.text); !st) return st;
  return check(out.text);
}

}  // namespace

Status check_path_text(std::string_view text) { return refuse_nul(text, "路径"); }

Status check_address_text(std::string_view text) { return refuse_nul(text, "地址"); }

Result<std::filesystem::path> path_from_text(std::string_view text) {
  if (auto st = check_path_text(text); !st) return fail(st.error());
  return std::filesystem::path(text);
}

Status read_into(const JNode& n, PathText& out) { return read_checked(n, out, check_path_text); }

Status read_into(const JNode& n, AddressText& out) { return read_checked(n, out, check_address_text); }

}  // namespace core
