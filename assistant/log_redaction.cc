#include "assistant/log_redaction.h"

#include <algorithm>

#include "core/text_space.h"

namespace assistant {

namespace {

constexpr size_t kShortest = 4;

std::string_view trim_ascii(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<std::string> log_secret_forms(std::string_view secret) {
  std::vector<std::string> forms;
  for (std::string_view form : {secret, trim_ascii(secret), core::trim_space(secret)}) {
    if (form.size() < kShortest) continue;
    if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.emplace_back(form);
  }
  return forms;
}

std::optional<std::string> address_password(std::string_view address) {
  size_t scheme_end = address.find("://");
  std::string_view rest = scheme_end == std::string_view::npos ? address : address.substr(scheme_end + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view user_info = authority.substr(0, at);
  size_t colon = user_info.find(':');
  if (colon == std::string_view::npos || colon + 1 == user_info.size()) return std::nullopt;
  return std::string(user_info.substr(colon + 1));
}

std::string redact_secrets(std::string line, std::vector<std::string> secrets) {
  std::stable_sort(secrets.begin(), secrets.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const auto& secret : secrets) {
    if (secret.empty()) continue;
    for (size_t at = line.find(secret); at != std::string::npos; at = line.find(secret, at + kRedacted.size()))
      line.replace(at, secret.size(), kRedacted);
  }
  return line;
}

}  // namespace assistant
