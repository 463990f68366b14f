#pragma once
// Recognises the navigation back from the maker's payment pages: host (the maker's domain, or
// www. before it), path "/my" or "/my/", and a query holding one of the payment markers.
#include <string>
#include <string_view>

namespace shell {

struct UrlParts {
  std::string scheme;
  std::string host;  // lower case; empty when the URL has no authority
  std::string path;
  std::string query;  // without "?" and fragment; empty when absent
};

// Splits an absolute URL; the host loses user info and port.
UrlParts split_url(std::string_view url);

bool is_payment_return(std::string_view url, std::string_view maker_domain);

// Where the window goes instead: the front end's root with the return flag.
std::string payment_return_target(std::string_view app_origin);

// The line written to standard error, without its line break.
std::string payment_capture_line(std::string_view url);

}  // namespace shell
