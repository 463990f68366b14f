#include "planning/stored_read.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "core/files.h"

namespace planning {

namespace {

// Failures that stay until someone changes the file or its folder: the load reports them the
// same way every time, so a save may leave such a file as it is.
bool lasting(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
    case ELOOP:
    case ENOTDIR:
    case ENAMETOOLONG:
    case EISDIR:
    case ENXIO:
    case ENODEV:
      return true;
    default:
      return false;
  }
}

std::unexpected<std::string> passing_failure(const std::filesystem::path& path, int err) {
  // The same text serves the load (the file is named and left out) and the save (it ends).
  return core::fail(fmt::format("无法读取大纲文件 {}: {}（读取暂时失败，没有改动任何文件；请稍后重试）", path.string(),
                                core::errno_text(err)));
}

}  // namespace

core::Result<StoredRead> read_stored_file(const std::filesystem::path& path) {
  auto bytes = core::read_regular_file(path);
  if (bytes) return StoredRead{StoredRead::State::kBytes, std::move(*bytes)};
  using Step = core::ReadFailure::Step;
  const core::ReadFailure& failure = bytes.error();
  if (failure.step == Step::kOpen && failure.err == ENOENT) return StoredRead{};
  if (failure.step == Step::kKind || (failure.step == Step::kOpen && lasting(failure.err)))
    return StoredRead{StoredRead::State::kDamaged, {}};
  return passing_failure(path, failure.err);
}

core::Result<bool> stored_regular_file(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) return S_ISREG(st.st_mode);
  int err = errno;
  if (err == ENOENT || lasting(err)) return false;
  return passing_failure(path, err);
}

}  // namespace planning
