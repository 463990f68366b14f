#pragma once
// The local-file scheme: pages may show files from the Documents folder and the temporary
// folder (everything below them, dot files included), answered whole or by byte range.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace shell::gtk {

inline constexpr std::string_view kLocalFileScheme = "asset";

// True for an address of the local-file scheme (any letter case, as URL schemes compare).
bool is_local_file_uri(std::string_view uri);

// The folders "$DOCUMENT/**" and "$TEMP/**" stand for, links resolved.
std::vector<std::filesystem::path> local_file_roots();

// True when the file, after links are resolved, lies inside one of the roots.
bool local_file_allowed(const std::filesystem::path& path, const std::vector<std::filesystem::path>& roots);

// The data root's own files (the local API's port and token, the database): never served, even
// through a link or a second hard link elsewhere under the admitted folders.
std::vector<std::filesystem::path> local_file_private_files();

// A file the scheme may serve, open for reading (O_NONBLOCK cleared).
struct OpenedLocalFile {
  int fd = -1;
  uint64_t size = 0;
};

// Opens without blocking (a pipe or device never stalls the caller), then checks what was
// actually opened: a regular file whose real path lies inside a root and that is none of the
// private files. Checking the descriptor, not the name, closes the window in which a link could
// be swapped between the check and the open.
core::Result<OpenedLocalFile> open_local_file(const std::filesystem::path& path,
                                              const std::vector<std::filesystem::path>& roots,
                                              const std::vector<std::filesystem::path>& private_files);

// The refusal text for a path outside the admitted folders.
std::string local_file_refusal(const std::string& path);

struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
};

// A "Range: bytes=..." header against a file size: nothing for no header (whole file); an
// unsatisfiable range gives first > last. Only the first of several ranges is served.
std::optional<ByteRange> parse_byte_range(std::string_view header, uint64_t size, bool& unsatisfiable);

}  // namespace shell::gtk
