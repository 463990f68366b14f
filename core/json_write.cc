#include "core/json_write.h"

#include <charconv>

#include "core/files.h"

namespace core {

namespace {

constexpr auto kHandler = nlohmann::json::error_handler_t::replace;

// The writer below gives nlohmann's dump byte for byte, without its character-by-character
// escaping: chapter texts make answers of tens of megabytes.

void write_string(std::string& out, std::string_view s) {
  if (!is_valid_utf8(s)) {
    // Invalid bytes are replaced as nlohmann's dump replaces them.
    out += json(std::string(s)).dump(-1, ' ', false, kHandler);
    return;
  }
  out += '"';
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

template <class Int>
void write_integer(std::string& out, Int n) {
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  out.append(buf, end);
}

template <class J>
void write_value(std::string& out, const J& v, int indent, int level) {
  switch (v.type()) {
    case nlohmann::detail::value_t::null: out += "null"; return;
    case nlohmann::detail::value_t::boolean: out += v.template get<bool>() ? "true" : "false"; return;
    case nlohmann::detail::value_t::number_integer: write_integer(out, v.template get<int64_t>()); return;
    case nlohmann::detail::value_t::number_unsigned: write_integer(out, v.template get<uint64_t>()); return;
    case nlohmann::detail::value_t::string: write_string(out, v.template get_ref<const std::string&>()); return;
    case nlohmann::detail::value_t::array:
    case nlohmann::detail::value_t::object: break;
    default: out += v.dump(indent, ' ', false, kHandler); return;  // floats, binary
  }
  bool object = v.is_object();
  if (v.empty()) {
    out += object ? "{}" : "[]";
    return;
  }
  out += object ? '{' : '[';
  bool first = true;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!first) out += ',';
    first = false;
    if (indent >= 0) {
      out += '\n';
      out.append(static_cast<size_t>(indent) * static_cast<size_t>(level + 1), ' ');
    }
    if (object) {
      write_string(out, it.key());
      out += indent >= 0 ? ": " : ":";
    }
    write_value(out, *it, indent, level + 1);
  }
  if (indent >= 0) {
    out += '\n';
    out.append(static_cast<size_t>(indent) * static_cast<size_t>(level), ' ');
  }
  out += object ? '}' : ']';
}

template <class J>
std::string write(const J& value, int indent) {
  std::string out;
  write_value(out, value, indent, 0);
  return out;
}

}  // namespace

std::string to_compact(const json& value) { return write(value, -1); }
std::string to_compact(const ojson& value) { return write(value, -1); }
std::string to_pretty(const json& value) { return write(value, 2); }
std::string to_pretty(const ojson& value) { return write(value, 2); }

std::string quote(std::string_view text) {
  std::string out;
  write_string(out, text);
  return out;
}

}  // namespace core
