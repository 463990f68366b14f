/*
 * Checks a user-chosen save path before an export writes to it, and builds file names from titles.
 * export_target rejects empty paths and trailing slashes, then adds the extension and checks the
 * name length. It then refuses an existing folder at the path, or a parent that is missing, is not
 * a folder, or is not writable and searchable. The checked path is returned for the writer.
 * export_file_name sanitizes a title and cuts it so that name plus extension fit kMaxNameBytes.
 */
#include "export/export_target.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "core/files.h"
#include "export/export_text.h"

namespace exporting {

core::Result<std::string> export_target(std::string_view save_path, std::string_view extension) {
  // An empty path would land as a hidden ".txt" in whatever folder the program started from.
  if (save_path.empty()) return core::fail("未指定保存位置，请选择要保存的文件");
  if (save_path.ends_with('/')) return core::fail(fmt::format("保存路径缺少文件名: {}", save_path));
  std::string path = ensure_file_extension(save_path, extension);
  if (auto st = core::check_name_length(path); !st) return core::fail(st.error());

  // stat follows links, so a link that leads to a folder is refused as a folder too.
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return core::fail(fmt::format("保存位置已有同名文件夹: {}", path));
  const std::filesystem::path p(path);
  // A bare file name has no parent part, so the current folder is checked.
  const std::string dir = p.has_parent_path() ? p.parent_path().string() : std::string(".");
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return core::fail(fmt::format("保存文件夹不存在: {}", dir));
    return core::fail(fmt::format("无法访问保存文件夹 {}: {}", dir, core::errno_text(errno)));
  }
  if (!S_ISDIR(st.st_mode)) return core::fail(fmt::format("保存位置的上级不是文件夹: {}", dir));
  // Creating an entry needs both write and search permission on the folder.
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return core::fail(fmt::format("没有写入保存文件夹的权限: {}", dir));
  return path;
}

std::string export_file_name(std::string_view title, std::string_view extension) {
  std::string name = sanitize_export_file_name(title);
  // If the extension alone reaches the limit, room is 0 and only the extension remains.
  const size_t room = core::kMaxNameBytes > extension.size() ? core::kMaxNameBytes - extension.size() : 0;
  if (name.size() > room) {
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return name + std::string(extension);
}

}  // namespace exporting
