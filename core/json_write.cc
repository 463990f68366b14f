#include "core/json_write.h"

#include <sys/mman.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace core {

namespace {

constexpr auto kHandler = nlohmann::json::error_handler_t::replace;

// The writer below gives nlohmann's dump byte for byte, without its character-by-character
// escaping: chapter texts make answers of tens of megabytes.

// The length of the well-formed UTF-8 sequence at s[i] (a byte of 0x80 or more), or 0.
size_t sequence_length(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  auto cont = [&](size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) { return at(k) >= lo && at(k) <= hi; };
  unsigned c = at(0);
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c >= 0xE1 && c <= 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// True when one of the eight bytes needs a closer look: not ASCII, a control character, a
// quote or a backslash.
bool needs_look(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  auto has_zero = [](uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; };
  bool below_space = ((w - kOnes * 0x20) & ~w & kHighs) != 0;
  return (w & kHighs) != 0 || below_space || has_zero(w ^ (kOnes * '"')) || has_zero(w ^ (kOnes * '\\'));
}

// A quote, a backslash or a control character, as JSON writes it.
void append_escaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\f': out += "\\f"; break;
    case '\r': out += "\\r"; break;
    default:
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
  }
}

// False when bad bytes were replaced.
bool write_string(std::string& out, std::string_view s) {
  const size_t start = out.size();
  out += '"';
  size_t run = 0;
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // Runs of plain ASCII (keys, ids, times) eight bytes at a time.
    if (c < 0x80 && i + 8 <= s.size()) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (!needs_look(w)) {
        i += 8;
        continue;
      }
    }
    if (c >= 0x80) {
      size_t n = sequence_length(s, i);
      if (n == 0) {
        // Invalid bytes are replaced as nlohmann's dump replaces them.
        out.resize(start);
        out += json(std::string(s)).dump(-1, ' ', false, kHandler);
        return false;
      }
      i += n;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(s.data() + run, i - run);
    run = ++i;
    append_escaped(out, c);
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
  return true;
}

// Walks a value's containers without recursion (a value may nest far deeper than the stack
// allows): `enter(v)` is called for every value in document order and answers whether v is a
// container to step into; `member(container, it, first, level)` before each member or element,
// `level` being the member's depth from the root (1 for the root's own); `leave(v, level)`
// after a container's last one, `level` being the container's own depth (0 for the root).
template <class J, class Enter, class Member, class Leave>
void walk(const J& root, Enter enter, Member member, Leave leave) {
  struct Frame {
    const J* container;
    typename J::const_iterator next;
    bool first;
  };
  std::vector<Frame> stack;
  const J* value = &root;
  for (;;) {
    if (value && enter(*value)) stack.push_back(Frame{value, value->cbegin(), true});
    value = nullptr;
    if (stack.empty()) return;
    Frame& top = stack.back();
    if (top.next == top.container->cend()) {
      const J* done = top.container;
      stack.pop_back();
      leave(*done, stack.size());
      continue;
    }
    member(*top.container, top.next, top.first, stack.size());
    top.first = false;
    value = &*top.next;
    ++top.next;
  }
}

// About the length of the written text, so that a large answer is allocated once.
template <class J>
size_t estimated_size(const J& v) {
  size_t n = 0;
  walk(
      v,
      [&](const J& x) {
        if (x.is_string()) {
          n += x.template get_ref<const std::string&>().size() + 2;
          return false;
        }
        if (!x.is_array() && !x.is_object()) {
          n += 8;
          return false;
        }
        n += 2;
        return true;
      },
      [&](const J& container, const auto& it, bool, size_t) {
        n += 2;
        if (container.is_object()) n += it.key().size() + 4;
      },
      [](const J&, size_t) {});
  return n;
}

template <class Int>
void write_integer(std::string& out, Int n) {
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  out.append(buf, end);
}

template <class J>
void write_value(std::string& out, const J& root, int indent) {
  auto line = [&](size_t level) {
    if (indent < 0) return;
    out += '\n';
    out.append(static_cast<size_t>(indent) * level, ' ');
  };
  walk(
      root,
      [&](const J& v) {
        switch (v.type()) {
          case nlohmann::detail::value_t::null: out += "null"; return false;
          case nlohmann::detail::value_t::boolean: out += v.template get<bool>() ? "true" : "false"; return false;
          case nlohmann::detail::value_t::number_integer: write_integer(out, v.template get<int64_t>()); return false;
          case nlohmann::detail::value_t::number_unsigned: write_integer(out, v.template get<uint64_t>()); return false;
          case nlohmann::detail::value_t::string: write_string(out, v.template get_ref<const std::string&>()); return false;
          case nlohmann::detail::value_t::array:
          case nlohmann::detail::value_t::object: break;
          default: out += v.dump(indent, ' ', false, kHandler); return false;  // floats, binary
        }
        bool object = v.is_object();
        if (v.empty()) {
          out += object ? "{}" : "[]";
          return false;
        }
        out += object ? '{' : '[';
        return true;
      },
      [&](const J& container, const auto& it, bool first, size_t level) {
        if (!first) out += ',';
        line(level);
        if (container.is_object()) {
          write_string(out, it.key());
          out += indent >= 0 ? ": " : ":";
        }
      },
      [&](const J& v, size_t level) {
        line(level);
        out += v.is_object() ? '}' : ']';
      });
}

template <class J>
std::string write(const J& value, int indent) {
  std::string out;
  size_t estimate = estimated_size(value);
  reserve_large_text(out, estimate + estimate / (indent >= 0 ? 4 : 8));
  write_value(out, value, indent);
  return out;
}

}  // namespace

namespace {

// The offset of the first byte at or after `i` that JSON needs escaped (a quote, a backslash or
// a control byte), or `n`.
size_t next_special(const char* p, size_t i, size_t n) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), top = _mm_set1_epi8(0x1F);
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                               _mm_cmpeq_epi8(_mm_min_epu8(v, top), v));  // v <= 0x1F, unsigned
    if (int mask = _mm_movemask_epi8(hit)) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i < n; ++i) {
    auto c = static_cast<unsigned char>(p[i]);
    if (c < 0x20 || c == '"' || c == '\\') return i;
  }
  return n;
}

}  // namespace

void reserve_large_text(std::string& out, size_t bytes) {
  out.reserve(bytes);
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  if (out.capacity() < 2 * kHuge) return;
  // Only the whole huge pages inside the buffer; the advice is a hint, its failure harmless.
  auto start = reinterpret_cast<uintptr_t>(out.data());
  uintptr_t begin = (start + kHuge - 1) & ~(kHuge - 1);
  uintptr_t end = (start + out.capacity()) & ~(kHuge - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void append_quoted_utf8(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  const char* p = text.data();
  size_t n = text.size(), i = 0;
  while (true) {
    size_t special = next_special(p, i, n);
    out.append(p + i, special - i);
    if (special == n) break;
    append_escaped(out, static_cast<unsigned char>(p[special]));
    i = special + 1;
  }
  out += '"';
}


std::string to_compact(const json& value) { return write(value, -1); }
std::string to_compact(const ojson& value) { return write(value, -1); }
std::string to_pretty(const json& value) { return write(value, 2); }
std::string to_pretty(const ojson& value) { return write(value, 2); }

bool append_quoted(std::string& out, std::string_view text) { return write_string(out, text); }

std::string quote(std::string_view text) {
  std::string out;
  write_string(out, text);
  return out;
}

}  // namespace core
