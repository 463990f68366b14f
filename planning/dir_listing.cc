#include "planning/dir_listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/files.h"

namespace planning {

std::expected<std::vector<std::string>, ListFailure> list_dir(const std::filesystem::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::unexpected(ListFailure{false, core::errno_text(errno)});
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    dirent* entry = ::readdir(d);
    if (!entry) {
      int err = errno;
      ::closedir(d);
      if (err != 0) return std::unexpected(ListFailure{true, core::errno_text(err)});
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  return names;
}

bool path_exists(const std::filesystem::path& path) { return core::path_status_readable(path); }

bool is_file(const std::filesystem::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool has_md_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "md";
}

}  // namespace planning
