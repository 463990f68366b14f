/*
 * Reads JSON text into JNode trees by recursive descent, and converts JNode to and from the
 * library's json value. The Parser walks a string_view once, keeping the byte offset and the line
 * and column of the last consumed byte. document() reads one value and then refuses any non-white
 * remainder, and value() picks object, array, string, literal or number from the first byte.
 * Containers check their depth against kMaxDepth before recursing, and most failures consume the
 * offending byte first so error_here names its position.
 */
#include "core/jnode.h"

#include "core/utf8.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

namespace core {

namespace {

constexpr int kMaxDepth = kMaxNesting;

// pos_, line_ and col_ start at the text's beginning and are never reset, so each document() needs
// a fresh Parser, as parse_strict makes one per call.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<JNode> document() {
    skip_ws();
    JNode root;
    if (auto st = value(root, 0); !st) return fail(st.error());
    skip_ws();
    if (pos_ < text_.size()) {
      advance();
      return fail(error_here("trailing characters"));
    }
    return root;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  size_t line_ = 1;
  size_t col_ = 0;  // column of the last consumed character

  // Reports the position of the last consumed byte, which is why failing branches advance() over
  // the bad byte before calling this.
  std::string error_here(std::string_view what) const {
    return fmt::format("{} at line {} column {}", what, line_, col_);
  }

  // Precondition: not at end. Only '\n' starts a new line, and columns count bytes, so a two-byte
  // UTF-8 character moves col_ by two.
  void advance() {
    if (text_[pos_] == '\n') {
      ++line_;
      col_ = 0;
    } else {
      ++col_;
    }
    ++pos_;
  }

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  // Skips just the four JSON white-space bytes; any other byte, such as a form feed, stays for the
  // caller to refuse.
  void skip_ws() {
    while (!at_end() && (peek() == ' ' || peek() == '\n' || peek() == '\t' || peek() == '\r')) advance();
  }

  void mark_end(JNode& node) const {
    node.end_line = line_;
    node.end_column = col_;
  }

  // `depth` is that of the enclosing container, 0 for the root. The check runs before the bracket
  // is consumed, so 128 nested arrays are read and the 129th fails, its column being that of the
  // byte before its bracket.
  Status value(JNode& out, int depth) {
    if (at_end()) return fail(error_here("EOF while parsing a value"));
    char c = peek();
    switch (c) {
      case '{':
      case '[':
        if (depth + 1 > kMaxDepth) return fail(error_here(kNestingError));
        return c == '{' ? object(out, depth + 1) : array(out, depth + 1);
      case '"':
        out.kind = JNode::Kind::String;
        if (auto st = string(out.text); !st) return st;
        mark_end(out);
        return {};
      case 't':
        return literal("true", out, JNode::Kind::Bool, true);
      case 'f':
        return literal("false", out, JNode::Kind::Bool, false);
      case 'n':
        return literal("null", out, JNode::Kind::Null, false);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number(out);
        advance();
        return fail(error_here("expected value"));
    }
  }

  // Matches the word byte by byte: "tru" at the end of text fails with an EOF error, "trap" fails
  // at the 'a'. For null the boolean is stored as false.
  Status literal(std::string_view word, JNode& out, JNode::Kind kind, bool b) {
    for (char w : word) {
      if (at_end()) return fail(error_here("EOF while parsing a value"));
      if (peek() != w) {
        advance();
        return fail(error_here("expected ident"));
      }
      advance();
    }
    out.kind = kind;
    out.boolean = b;
    mark_end(out);
    return {};
  }

  // Checks the JSON number grammar by hand (no leading zero before digits, digits required after
  // '.' and after the exponent sign), then converts the consumed span, minus sign included.
  Status number(JNode& out) {
    size_t start = pos_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      advance();
    }
    if (at_end()) return fail(error_here("EOF while parsing a value"));
    if (peek() == '0') {
      advance();
      if (!at_end() && peek() >= '0' && peek() <= '9') {
        advance();
        return fail(error_here("invalid number"));
      }
    } else if (peek() >= '1' && peek() <= '9') {
      while (!at_end() && peek() >= '0' && peek() <= '9') advance();
    } else {
      advance();
      return fail(error_here("invalid number"));
    }
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      is_float = true;
      advance();
      if (at_end() || !(peek() >= '0' && peek() <= '9')) return fail(error_here("invalid number"));
      while (!at_end() && peek() >= '0' && peek() <= '9') advance();
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      advance();
      if (!at_end() && (peek() == '+' || peek() == '-')) advance();
      if (at_end() || !(peek() >= '0' && peek() <= '9')) return fail(error_here("invalid number"));
      while (!at_end() && peek() >= '0' && peek() <= '9') advance();
    }
    std::string_view digits = text_.substr(start, pos_ - start);
    // Plain integers go to int64 when negative and uint64 otherwise; one that does not fit, such
    // as 18446744073709551616, fails from_chars and is read below as a double.
    if (!is_float) {
      if (negative) {
        int64_t v = 0;
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        if (ec == std::errc() && p == digits.data() + digits.size()) {
          // "-0" is kept as UInt 0, so it has the same kind as "0".
          out.kind = v == 0 ? JNode::Kind::UInt : JNode::Kind::Int;
          out.int_value = v;
          out.uint_value = 0;
          mark_end(out);
          return {};
        }
      } else {
        uint64_t v = 0;
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        if (ec == std::errc() && p == digits.data() + digits.size()) {
          out.kind = JNode::Kind::UInt;
          out.uint_value = v;
          mark_end(out);
          return {};
        }
      }
    }
    // Fractions, exponents and integers too wide for 64 bits are floating point.
    std::string copy(digits);
    // strtod needs a NUL-terminated string, hence the copy. A value beyond double range, such as
    // 1e400, gives infinity and is refused.
    double d = std::strtod(copy.c_str(), nullptr);
    if (!std::isfinite(d)) return fail(error_here("number out of range"));
    out.kind = JNode::Kind::Float;
    out.float_value = d;
    mark_end(out);
    return {};
  }

  // Reads exactly four hex digits, most significant first, consuming each before checking it:
  // "00e9" gives 0xE9.
  Result<uint32_t> hex4() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail(error_here("EOF while parsing a string"));
      char c = peek();
      advance();
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return fail(error_here("invalid escape"));
    }
    return v;
  }

  // Precondition: at the opening quote. Decoded text is appended to `out`; bytes of 0x20 and above
  // are copied unchecked, so invalid UTF-8 passes through.
  Status string(std::string& out) {
    advance();  // opening quote
    while (true) {
      if (at_end()) return fail(error_here("EOF while parsing a string"));
      unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        advance();
        return {};
      }
      if (c < 0x20) {
        advance();
        return fail(error_here("control character (\\u0000-\\u001F) found while parsing a string"));
      }
      if (c != '\\') {
        // Copy a run of plain bytes at once.
        size_t run = pos_;
        while (run < text_.size() && text_[run] != '"' && text_[run] != '\\' &&
               static_cast<unsigned char>(text_[run]) >= 0x20)
          ++run;
        out.append(text_.substr(pos_, run - pos_));
        // The run holds no newline (it stops at bytes below 0x20), so the column can be moved by
        // its length without advance().
        col_ += run - pos_;
        pos_ = run;
        continue;
      }
      advance();
      if (at_end()) return fail(error_here("EOF while parsing a string"));
      char e = peek();
      advance();
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          auto cp = hex4();
          if (!cp) return fail(cp.error());
          uint32_t code = *cp;
          if (code >= 0xD800 && code <= 0xDBFF) {
            if (pos_ + 1 < text_.size() && text_[pos_] == '\\' && text_[pos_ + 1] == 'u') {
              advance();
              advance();
              auto low = hex4();
              if (!low) return fail(low.error());
              if (*low < 0xDC00 || *low > 0xDFFF) return fail(error_here("lone leading surrogate in hex escape"));
              code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
            } else {
              return fail(error_here("lone leading surrogate in hex escape"));
            }
          } else if (code >= 0xDC00 && code <= 0xDFFF) {
            return fail(error_here("lone leading surrogate in hex escape"));
          }
          core::append_utf8(out, code);
          break;
        }
        default:
          return fail(error_here("invalid escape"));
      }
    }
  }

  // Precondition: at '['. `depth` already counts this array and is passed to elements unchanged,
  // since value() adds one when an element opens a container. A trailing comma, as in [1,], fails
  // with "expected value".
  Status array(JNode& out, int depth) {
    out.kind = JNode::Kind::Array;
    advance();
    skip_ws();
    if (at_end()) return fail(error_here("EOF while parsing a list"));
    if (peek() == ']') {
      advance();
      mark_end(out);
      return {};
    }
    while (true) {
      JNode element;
      if (auto st = value(element, depth); !st) return st;
      out.elements.push_back(std::move(element));
      skip_ws();
      if (at_end()) return fail(error_here("EOF while parsing a list"));
      if (peek() == ',') {
        advance();
        skip_ws();
        continue;
      }
      if (peek() == ']') {
        advance();
        mark_end(out);
        return {};
      }
      advance();
      return fail(error_here("expected `,` or `]`"));
    }
  }

  // Keys are decoded like string values and members are kept in order, duplicates included. A
  // trailing comma, as in {"a":1,}, fails with "key must be a string".
  Status object(JNode& out, int depth) {
    out.kind = JNode::Kind::Object;
    advance();
    skip_ws();
    if (at_end()) return fail(error_here("EOF while parsing an object"));
    if (peek() == '}') {
      advance();
      mark_end(out);
      return {};
    }
    while (true) {
      if (at_end()) return fail(error_here("EOF while parsing an object"));
      if (peek() != '"') {
        advance();
        return fail(error_here("key must be a string"));
      }
      std::string key;
      if (auto st = string(key); !st) return st;
      skip_ws();
      if (at_end()) return fail(error_here("EOF while parsing an object"));
      if (peek() != ':') {
        advance();
        return fail(error_here("expected `:`"));
      }
      advance();
      skip_ws();
      JNode member;
      if (auto st = value(member, depth); !st) return st;
      out.members.emplace_back(std::move(key), std::move(member));
      skip_ws();
      if (at_end()) return fail(error_here("EOF while parsing an object"));
      if (peek() == ',') {
        advance();
        skip_ws();
        continue;
      }
      if (peek() == '}') {
        advance();
        mark_end(out);
        return {};
      }
      advance();
      return fail(error_here("expected `,` or `}`"));
    }
  }
};

}  // namespace

Result<JNode> parse_strict(std::string_view text) { return Parser(text).document(); }

// Integers are sorted by sign as the strict reader sorts them, so 5 held as a signed library
// integer becomes UInt; discarded becomes Null and binary an array of UInt bytes. The result has
// no position, end_line staying 0.
JNode from_json(const json& value) {
  JNode n;
  switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      break;
    case json::value_t::boolean:
      n.kind = JNode::Kind::Bool;
      n.boolean = value.get<bool>();
      break;
    case json::value_t::number_integer: {
      int64_t v = value.get<int64_t>();
      if (v >= 0) {
        n.kind = JNode::Kind::UInt;
        n.uint_value = static_cast<uint64_t>(v);
      } else {
        n.kind = JNode::Kind::Int;
        n.int_value = v;
      }
      break;
    }
    case json::value_t::number_unsigned:
      n.kind = JNode::Kind::UInt;
      n.uint_value = value.get<uint64_t>();
      break;
    case json::value_t::number_float:
      n.kind = JNode::Kind::Float;
      n.float_value = value.get<double>();
      break;
    case json::value_t::string:
      n.kind = JNode::Kind::String;
      n.text = value.get_ref<const std::string&>();
      break;
    case json::value_t::binary:
      n.kind = JNode::Kind::Array;
      for (auto b : value.get_binary()) {
        JNode e;
        e.kind = JNode::Kind::UInt;
        e.uint_value = b;
        n.elements.push_back(e);
      }
      break;
    case json::value_t::array:
      n.kind = JNode::Kind::Array;
      n.elements.reserve(value.size());
      for (const auto& e : value) n.elements.push_back(from_json(e));
      break;
    case json::value_t::object:
      n.kind = JNode::Kind::Object;
      n.members.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) n.members.emplace_back(it.key(), from_json(it.value()));
      break;
  }
  return n;
}

// Through operator[], a repeated key keeps only its last value. The return after the switch covers
// a kind outside the enumeration.
json to_json(const JNode& node) {
  switch (node.kind) {
    case JNode::Kind::Null: return nullptr;
    case JNode::Kind::Bool: return node.boolean;
    case JNode::Kind::Int: return node.int_value;
    case JNode::Kind::UInt: return node.uint_value;
    case JNode::Kind::Float: return node.float_value;
    case JNode::Kind::String: return node.text;
    case JNode::Kind::Array: {
      json a = json::array();
      for (const auto& e : node.elements) a.push_back(to_json(e));
      return a;
    }
    case JNode::Kind::Object: {
      json o = json::object();
      for (const auto& [k, v] : node.members) o[k] = to_json(v);
      return o;
    }
  }
  return nullptr;
}

// Empty for nodes with no position, such as those from from_json; the leading space lets it follow
// a message directly.
std::string location(const JNode& node) {
  if (node.end_line == 0) return {};
  return fmt::format(" at line {} column {}", node.end_line, node.end_column);
}

}  // namespace core
