#include "planning/avatars.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/files.h"
#include "core/ids.h"
#include "store/paths.h"

namespace planning {

std::string avatar_media_type(std::string_view b) {
  auto is_gif = [&b] { return b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a"; };
  if (b.size() <= 2) return "image/png";
  if (b.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
  if (b.size() < 12) return b.size() >= 6 && is_gif() ? "image/gif" : "image/png";
  if (b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";
  if (is_gif()) return "image/gif";
  return "image/png";
}

std::optional<std::string> image_file_to_data_url(const std::filesystem::path& path) {
  // Only regular files: a stored value naming a device or a pipe must not block the command.
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto bytes = core::read_file_bytes(path);
  if (!bytes) return std::nullopt;
  return fmt::format("data:{};base64,{}", avatar_media_type(*bytes), core::base64_encode(*bytes));
}

std::optional<std::string> avatar_to_data_url(const std::optional<std::string>& stored) {
  if (!stored) return std::nullopt;
  if (stored->size() >= 5 && stored->starts_with("data:")) return stored;
  // Joining an absolute path replaces the data root, as path joining does.
  if (auto url = image_file_to_data_url(store::data_root() / *stored)) return url;
  return stored;
}

std::string avatar_file_name(std::string_view character_id) { return fmt::format("{}_avatar.png", character_id); }

}  // namespace planning
