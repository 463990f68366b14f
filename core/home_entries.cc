#include "core/home_entries.h"

#include <sys/stat.h>

#include <cerrno>

namespace core {

std::optional<fs::path> plain_relative_path(std::string_view text) {
  if (text.empty() || text.front() == '/') return std::nullopt;
  fs::path out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = text.substr(start, end - start);
    // A backslash is an ordinary byte of a file name here; only "/" separates.
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) return std::nullopt;
    out /= fs::path(std::string(part));
    start = end + 1;
  }
  return out;
}

std::expected<void, fs::path> reached_without_link(const fs::path& home, const fs::path& relative) {
  fs::path at = home;
  fs::path below;
  for (auto it = relative.begin(); it != relative.end() && std::next(it) != relative.end(); ++it) {
    at /= *it;
    below /= *it;
    struct stat st{};
    if (::lstat(at.c_str(), &st) != 0) {
      // A missing folder holds nothing to act on; the step that needs it fails on its own.
      if (errno == ENOENT) return {};
      return std::unexpected(below);
    }
    if (!S_ISDIR(st.st_mode)) return std::unexpected(below);
  }
  return {};
}

}  // namespace core
