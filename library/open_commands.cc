#include "library/open_commands.h"

#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "core/files.h"
#include "library/file_manager_reveal.h"
#include "library/opener.h"
#include "core/text_space.h"

namespace library {

namespace fs = std::filesystem;

namespace {

// A relative path that begins with "-" would be read as an option by the opener.
std::string as_argument(const std::string& path) { return path.starts_with("-") ? "./" + path : path; }

fs::path containing_folder(const std::string& path) {
  fs::path absolute = fs::absolute(fs::path(path)).lexically_normal();
  if (!absolute.has_filename() && absolute.has_parent_path()) absolute = absolute.parent_path();
  return absolute.has_parent_path() ? absolute.parent_path() : absolute;
}

bool is_web_address(std::string_view text) { return text.starts_with("https://") || text.starts_with("http://"); }

}  // namespace

core::Status open_with_system(const std::string& path, bool reveal) {
  auto cannot_open = [&](const std::string& why) { return core::fail(fmt::format("无法打开路径 {}: {}", path, why)); };
  if (!reveal) {
    if (auto st = spawn_detached({opener_program(), as_argument(path)}); !st) return cannot_open(st.error());
    return {};
  }
  if (!has_session_bus()) {
    // No file manager can be asked: open the folder that holds the path instead.
    if (auto st = spawn_detached({opener_program(), containing_folder(path).string()}); !st)
      return cannot_open(st.error());
    return {};
  }
  // The bus call may wait for the file manager to start, so it runs off the caller's thread.
  std::string absolute = fs::absolute(fs::path(path)).lexically_normal().string();
  std::string folder = containing_folder(path).string();
  std::thread([absolute, folder] {
    if (!show_item_in_file_manager(absolute)) (void)spawn_detached({opener_program(), folder});
  }).detach();
  return {};
}

core::Status open_path(std::string path) {
  if (!core::path_status_readable(path)) return core::fail(fmt::format("路径不存在: {}", path));
  return open_with_system(path, false);
}

core::Status reveal_path(std::string path) {
  if (!core::path_status_readable(path)) return core::fail(fmt::format("路径不存在: {}", path));
  return open_with_system(path, true);
}

core::Status open_external_url(std::string url) {
  std::string trimmed(core::trim_space(url));
  if (!is_web_address(trimmed)) return core::fail("Only http and https URLs can be opened");
  if (auto st = spawn_detached({opener_program(), trimmed}); !st)
    return core::fail(fmt::format("Failed to open URL: {}", st.error()));
  return {};
}

}  // namespace library
