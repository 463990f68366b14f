#pragma once
// The local-file scheme: pages may show files from the Documents folder and the temporary
// folder (everything below them, dot files included), answered whole or by byte range.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::gtk {

inline constexpr std::string_view kLocalFileScheme = "asset";

// The folders "$DOCUMENT/**" and "$TEMP/**" stand for, links resolved.
std::vector<std::filesystem::path> local_file_roots();

// True when the file, after links are resolved, lies inside one of the roots.
bool local_file_allowed(const std::filesystem::path& path, const std::vector<std::filesystem::path>& roots);

struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
};

// A "Range: bytes=..." header against a file size: nothing for no header (whole file); an
// unsatisfiable range gives first > last. Only the first of several ranges is served.
std::optional<ByteRange> parse_byte_range(std::string_view header, uint64_t size, bool& unsatisfiable);

}  // namespace shell::gtk
