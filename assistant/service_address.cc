/*
 * Checks a model service address by hand, then reduces it to a base that request paths are
 * appended to. The check trims the address and requires a case-insensitive http or https scheme.
 * It refuses user info in the authority, control characters, white space, backslashes, queries and
 * fragments. It accepts an optional port from 1 to 65535 and a host that is either a name or a
 * bracketed literal. service_base runs the check before joinable_service_base, which does no
 * checking of its own.
 */
#include "assistant/service_address.h"

#include <fmt/format.h>

#include "core/text_space.h"
#include "core/utf8.h"

namespace assistant {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool same_text_without_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only `a` is lowered, so `b` must already be lowercase; the callers pass "http" and "https".
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// A name (letters, digits, "-", "_", "." and non-ASCII bytes for international names) or an
// IPv6 literal in brackets.
bool valid_host(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    // Only the shape of a bracketed literal is checked: at least one character inside, drawn from
    // letters, digits, ':', '.' and '%', not full IPv6 grammar.
    if (host.size() < 3 || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2)) {
      if (!is_alnum(c) && c != ':' && c != '.' && c != '%') return false;
    }
    return true;
  }
  for (char c : host) {
    if (!is_alnum(c) && c != '-' && c != '_' && c != '.' && static_cast<unsigned char>(c) < 0x80) return false;
  }
  return true;
}

bool valid_port(std::string_view port) {
  // At most five digits keeps `value` below 100000, so it cannot overflow; "0" and "65536" are
  // refused, and leading zeros pass ("08080" is 8080).
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (!is_digit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

}  // namespace

core::Status check_service_address(std::string_view address) {
  address = core::trim_space(address);
  auto invalid = [&] {
    return core::fail(fmt::format("服务地址无效: {}（应为 http(s)://主机[:端口][/路径]）", address));
  };
  size_t scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return invalid();
  std::string_view scheme = address.substr(0, scheme_end);
  if (!same_text_without_case(scheme, "http") && !same_text_without_case(scheme, "https")) return invalid();
  std::string_view rest = address.substr(scheme_end + 3);
  // The authority runs up to the first '/', or to the end when there is no path.
  std::string_view authority = rest.substr(0, rest.find('/'));
  // Named without the address: it holds the password.
  if (authority.find('@') != std::string_view::npos) return core::fail("服务地址不能包含用户名或密码");
  for (size_t i = 0; i < address.size();) {
    uint32_t cp = 0;
    size_t length = core::decode_utf8_at(address, i, cp);
    i += length;
    // Single-byte white space is already caught by cp <= 0x20; the last test catches multi-byte
    // white space such as ideographic spaces.
    if (cp <= 0x20 || cp == 0x7f || cp == '\\' || (length > 1 && core::is_white_space(cp))) return invalid();
    if (cp == '?' || cp == '#')
      return core::fail(fmt::format("服务地址无效: {}（不能带查询 ? 或片段 #）", address));
  }
  std::string_view host = authority;
  std::string_view port;
  size_t colon = authority.rfind(':');
  // The last ':' starts the port unless it lies inside brackets: in "[::1]:8080" the colon at 5
  // follows ']' at 4, so the port is "8080"; in "[::1]" the colon at 3 precedes ']', so the whole
  // text is the host.
  if (colon != std::string_view::npos && (authority.front() != '[' || colon > authority.rfind(']'))) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (!valid_port(port)) return invalid();
  }
  if (!valid_host(host)) return invalid();
  return {};
}

core::Result<std::string> service_base(std::string_view address) {
  if (auto st = check_service_address(address); !st) return core::fail(st.error());
  return joinable_service_base(address);
}

std::string joinable_service_base(std::string_view address) {
  std::string base(core::trim_space(address));
  while (base.ends_with('/')) base.pop_back();
  // The suffix holds the last "/v1" of the text, so rfind erases exactly the suffix.
  if (base.ends_with("/v1/messages") || base.ends_with("/v1/chat/completions")) base.erase(base.rfind("/v1"));
  if (base.ends_with("/v1")) base.erase(base.size() - 3);
  return base;
}

}  // namespace assistant
