#pragma once
// Character avatars: picture files in the data root's avatars folder, handed to the front end
// as data: URLs so it needs no file access.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace planning {

// The media type of an avatar picture from its length and first bytes; PNG when unsure.
std::string avatar_media_type(std::string_view bytes);

// "data:{type};base64,{content}" of a readable regular file, nothing otherwise.
std::optional<std::string> image_file_to_data_url(const std::filesystem::path& path);

// What the front end receives for a stored avatar value: a data: URL stays as it is; a path
// (relative to the data root, or absolute) becomes the file's data: URL when the file can be
// read, else the stored value itself.
std::optional<std::string> avatar_to_data_url(const std::optional<std::string>& stored);

// "{id}_avatar.png", the file name of a character's uploaded picture.
std::string avatar_file_name(std::string_view character_id);

}  // namespace planning
