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

size_t secret_start_at_end(std::string_view text, const std::vector<std::string>& secrets) {
  size_t longest = 0;
  for (const auto& secret : secrets) {
    if (secret.size() < 2) continue;
    // A start of the secret shorter than it and longer than the best so far, ending the text.
    size_t from = text.size() > secret.size() - 1 ? text.size() - (secret.size() - 1) : 0;
    for (size_t at = text.find(secret.front(), from); at != std::string_view::npos; at = text.find(secret.front(), at + 1)) {
      size_t length = text.size() - at;
      if (length <= longest) break;
      if (secret.compare(0, length, text, at, length) == 0) {
        longest = length;
        break;
      }
    }
  }
  return longest;
}

namespace {

constexpr uint64_t kWindowMask = (uint64_t{1} << (8 * SecretPieces::kPieceBytes)) - 1;
constexpr size_t kFilterBits = size_t{1} << 16;

size_t filter_slot(uint64_t window) { return static_cast<size_t>((window * 0x9E3779B97F4A7C15ull) >> 48); }

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

SecretPieces::SecretPieces(const std::vector<std::string>& secrets) : seen_bits_(kFilterBits / 64, 0) {
  for (const auto& secret : secrets) {
    uint64_t window = 0;
    for (size_t i = 0; i < secret.size(); ++i) {
      window = ((window << 8) | static_cast<unsigned char>(secret[i])) & kWindowMask;
      if (i + 1 < kPieceBytes) continue;
      windows_.push_back(window);
      size_t slot = filter_slot(window);
      seen_bits_[slot / 64] |= uint64_t{1} << (slot % 64);
    }
  }
  std::sort(windows_.begin(), windows_.end());
  windows_.erase(std::unique(windows_.begin(), windows_.end()), windows_.end());
}

bool SecretPieces::holds(uint64_t window) const {
  size_t slot = filter_slot(window);
  if (!(seen_bits_[slot / 64] >> (slot % 64) & 1)) return false;
  return std::binary_search(windows_.begin(), windows_.end(), window);
}

std::string SecretPieces::redact(std::string line) const {
  if (windows_.empty() || line.size() < kPieceBytes) return line;
  std::string out;
  size_t copied = 0;       // bytes of `line` dealt with
  size_t run_start = 0;    // the run being covered, while run_end > run_start
  size_t run_end = 0;
  auto close_run = [&] {
    while (run_start > copied && continuation(line[run_start])) --run_start;
    while (run_end < line.size() && continuation(line[run_end])) ++run_end;
    if (out.empty()) out.reserve(line.size());
    out.append(line, copied, run_start - copied);
    out.append(kRedacted);
    copied = run_end;
  };
  uint64_t window = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    window = ((window << 8) | static_cast<unsigned char>(line[i])) & kWindowMask;
    if (i + 1 < kPieceBytes || !holds(window)) continue;
    size_t start = i + 1 - kPieceBytes;
    if (run_end > run_start && start <= run_end) {
      run_end = i + 1;  // overlaps or touches the run: it grows
      continue;
    }
    if (run_end > run_start) close_run();
    run_start = std::max(start, copied);
    run_end = i + 1;
  }
  if (run_end > run_start) close_run();
  if (copied == 0 && out.empty()) return line;
  out.append(line, copied, std::string::npos);
  return out;
}

}  // namespace assistant
