/*
 * Decides which local files the local-file scheme may serve, opens them for reading, and parses
 * HTTP Range headers for partial answers. A file is allowed only if it lies strictly below one of
 * the resolved roots: the Documents folder under HOME, or the temp directory. open_local_file
 * checks the name first, then opens the file and checks the real path of the open descriptor. It
 * also refuses the listed private files by device and inode, so the decision applies to the file
 * actually opened. Callers build the roots and the private list with local_file_roots and
 * local_file_private_files and pass both in.
 */
#include "shell/gtk/local_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "core/files.h"

#include "shell/gtk/fs_commands.h"

namespace shell::gtk {

namespace fs = std::filesystem;

namespace {

// Component-wise prefix test, so /home/u/Documents2 is not inside /home/u/Documents. An empty root
// component, such as a trailing slash gives, matches anything. A path equal to the root also
// counts, which is why both callers exclude that case.
bool inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// Trims spaces and parses a plain decimal. Empty text, signs, other characters or uint64 overflow
// give nullopt.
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

bool is_local_file_uri(std::string_view uri) {
  // The URI's letters are lowered before the comparison, and the scheme must be followed directly
  // by ':'. The size test also rejects a URI that is only the scheme.
  if (uri.size() <= kLocalFileScheme.size() || uri[kLocalFileScheme.size()] != ':') return false;
  for (size_t i = 0; i < kLocalFileScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(uri[i])) != kLocalFileScheme[i]) return false;
  }
  return true;
}

std::vector<fs::path> local_file_roots() {
  std::vector<fs::path> roots;
  // An unset or empty HOME gives no Documents root. Roots are resolved so that they compare like
  // the resolved file paths.
  if (const char* home = std::getenv("HOME"); home && *home) roots.push_back(resolved_path(fs::path(home) / "Documents"));
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (!ec) roots.push_back(resolved_path(tmp));
  return roots;
}

bool local_file_allowed(const fs::path& path, const std::vector<fs::path>& roots) {
  if (!path.is_absolute()) return false;
  // Resolving first means a symlink is judged by its target, and a root itself is never allowed,
  // only what lies below it.
  fs::path real = resolved_path(path);
  for (const auto& root : roots) {
    if (real != root && inside(real, root)) return true;
  }
  return false;
}

std::vector<fs::path> local_file_private_files() {
  std::vector<fs::path> files;
  const char* home = std::getenv("HOME");
  if (!home || !*home) return files;
  fs::path root = fs::path(home) / "Documents" / "Tandrel";
  for (const char* name : {".server-token", ".server-port", "tandrel.db", "tandrel.db-journal", "tandrel.db-wal",
                           "tandrel.db-shm"}) {
    // These are later matched by device and inode, so a hard link or any other name for them is
    // refused as well.
    files.push_back(root / name);
  }
  return files;
}

std::string local_file_refusal(const std::string& path) {
  return fmt::format("asset protocol not configured to allow the path: {}", path);
}

core::Result<OpenedLocalFile> open_local_file(const fs::path& path, const std::vector<fs::path>& roots,
                                              const std::vector<fs::path>& private_files) {
  // The name is checked first so that nothing outside the folders is even opened (opening some
  // devices has effects); the descriptor check below is the one that counts.
  if (!local_file_allowed(path, roots)) return core::fail(local_file_refusal(path.string()));
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_NOCTTY keeps a terminal
  // from becoming the controlling one. Non-blocking mode is cleared once the file is known to be
  // regular.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return core::fail(fmt::format("Failed to read {}: {}", path.string(), core::errno_text(errno)));
  // Every refusal after a successful open goes through here, so the descriptor is closed.
  auto refuse = [fd](std::string text) {
    ::close(fd);
    return core::fail(std::move(text));
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return refuse(fmt::format("Failed to read {}: {}", path.string(), core::errno_text(errno)));
  if (!S_ISREG(st.st_mode)) return refuse(fmt::format("Failed to read {}: not a regular file", path.string()));
  std::error_code ec;
  // The /proc link names the file actually opened, so the root check holds even if the name now
  // points elsewhere.
  fs::path real = fs::read_symlink(fs::path("/proc/self/fd") / std::to_string(fd), ec);
  if (ec || !real.is_absolute()) return refuse(local_file_refusal(path.string()));
  bool inside_root = false;
  for (const auto& root : roots) {
    if (real != root && inside(real, root)) inside_root = true;
  }
  if (!inside_root) return refuse(local_file_refusal(path.string()));
  for (const auto& file : private_files) {
    struct stat pst {};
    // A private file that cannot be stat'ed, for instance one that does not exist, is skipped.
    if (::stat(file.c_str(), &pst) == 0 && pst.st_dev == st.st_dev && pst.st_ino == st.st_ino) {
      return refuse(local_file_refusal(path.string()));
    }
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // The descriptor is handed to the caller, who must close it.
  return OpenedLocalFile{fd, static_cast<uint64_t>(st.st_size)};
}

// Reads only the first range after "bytes=". Other units or malformed text give nullopt, meaning
// the whole file is served. An impossible range sets unsatisfiable and returns the empty range {1,
// 0}. For a 1000-byte file: "bytes=100-" gives 100..999, "bytes=-200" gives 800..999,
// "bytes=500-5000" is clamped to 500..999, and "bytes=1000-" or "bytes=-0" is unsatisfiable.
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
