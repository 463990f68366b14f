#include "shell/gtk/local_files.h"

#include <charconv>
#include <cstdlib>

#include "shell/gtk/fs_commands.h"

namespace shell::gtk {

namespace fs = std::filesystem;

namespace {

bool inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

std::optional<uint64_t> number(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<fs::path> local_file_roots() {
  std::vector<fs::path> roots;
  if (const char* home = std::getenv("HOME"); home && *home) roots.push_back(resolved_path(fs::path(home) / "Documents"));
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (!ec) roots.push_back(resolved_path(tmp));
  return roots;
}

bool local_file_allowed(const fs::path& path, const std::vector<fs::path>& roots) {
  if (!path.is_absolute()) return false;
  fs::path real = resolved_path(path);
  for (const auto& root : roots) {
    if (real != root && inside(real, root)) return true;
  }
  return false;
}

std::optional<ByteRange> parse_byte_range(std::string_view header, uint64_t size, bool& unsatisfiable) {
  unsatisfiable = false;
  if (!header.starts_with("bytes=")) return std::nullopt;
  std::string_view bounds = header.substr(6);
  bounds = bounds.substr(0, bounds.find(','));
  size_t dash = bounds.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto first = number(bounds.substr(0, dash));
  auto last = number(bounds.substr(dash + 1));
  ByteRange range{};
  if (!first) {
    // A suffix range: the last N bytes.
    if (!last) return std::nullopt;
    if (*last == 0 || size == 0) {
      unsatisfiable = true;
      return ByteRange{1, 0};
    }
    uint64_t n = std::min(*last, size);
    return ByteRange{size - n, size - 1};
  }
  if (*first >= size || (last && *last < *first)) {
    unsatisfiable = true;
    return ByteRange{1, 0};
  }
  range.first = *first;
  range.last = last ? std::min(*last, size - 1) : size - 1;
  return range;
}

}  // namespace shell::gtk
