#pragma once
// Writing a snapshot file that must never replace another one: the text goes to a temporary
// file first and is then linked under its final name only if that name is still free.
#include <filesystem>
#include <string>
#include <string_view>

namespace safety {

enum class SnapshotWrite { Done, NameTaken, CreateFailed, WriteFailed };

struct SnapshotResult {
  SnapshotWrite outcome = SnapshotWrite::Done;
  std::string error;  // the system's text for CreateFailed / WriteFailed
};

// Mode 0666 less the umask; links are never followed.
SnapshotResult write_new_snapshot(const std::filesystem::path& path, std::string_view bytes);

}  // namespace safety
