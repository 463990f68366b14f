/*
 * Splits a URL by hand into scheme, host, path and query, then uses that split to tell a return
 * from the maker's payment pages apart from any other navigation. The host test is exact after
 * lower-casing, the path test allows only two spellings, and the query only has to contain a
 * marker. The last two helpers just format the redirect target and the standard-error line for a
 * captured URL.
 */
#include "shell/payment_return.h"

#include <fmt/format.h>

namespace shell {

UrlParts split_url(std::string_view url) {
  UrlParts parts;
  size_t colon = url.find(':');
  // With no colon at all every field stays empty, so is_payment_return rejects the URL on its
  // empty host.
  if (colon == std::string_view::npos) return parts;
  parts.scheme = std::string(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  // The fragment is cut first, so a '?' inside the fragment never starts a query.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    parts.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // The last '@' ends the user info, so an '@' inside a password does not leak into the host.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    // A bracketed IPv6 host keeps its brackets, and colons inside them are not taken for a port;
    // with no closing bracket the whole authority is kept.
    if (authority.starts_with('[')) {
      size_t close = authority.find(']');
      authority = authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1);
    } else if (size_t port = authority.find(':'); port != std::string_view::npos) {
      authority = authority.substr(0, port);
    }
    parts.host = std::string(authority);
    // ASCII-only lower-casing, independent of the locale.
    for (char& c : parts.host) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // A URL with an authority always has at least the root path.
    parts.path = rest.empty() ? std::string("/") : std::string(rest);
  } else {
    // A URL without "//", such as "mailto:x", keeps an empty host.
    parts.path = std::string(rest);
  }
  return parts;
}

bool is_payment_return(std::string_view url, std::string_view maker_domain) {
  if (maker_domain.empty()) return false;
  UrlParts parts = split_url(url);
  if (parts.host.empty()) return false;
  // The host was lowered but maker_domain is compared as given; other subdomains such as
  // "pay.example.com" do not match.
  if (parts.host != maker_domain && parts.host != fmt::format("www.{}", maker_domain)) return false;
  if (parts.path != "/my" && parts.path != "/my/") return false;
  // Markers are found as plain substrings anywhere in the query, so their position among the
  // parameters does not matter.
  for (std::string_view marker : {"pay_status=", "order_id=", "out_trade_no="}) {
    if (parts.query.find(marker) != std::string::npos) return true;
  }
  return false;
}

std::string payment_return_target(std::string_view app_origin) { return fmt::format("{}/?payment_return=1", app_origin); }

std::string payment_capture_line(std::string_view url) { return fmt::format("[Payment] captured return url: {}", url); }

}  // namespace shell
