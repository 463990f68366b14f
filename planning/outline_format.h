#pragma once
// The text formats of the outline workshop's files: the metadata file, volume files, entity
// files (a front-matter block, then a body), the basic-setting file names and the file names
// of volumes and entities.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_write.h"
#include "core/result.h"

namespace planning {

// The basic settings, in the order they are read and written.
inline constexpr std::array<std::string_view, 8> kBasicSettingKeys = {
    "type", "架空", "space", "time", "coreGimmick", "protagonistInfo", "protagonistGender", "storySetting"};
inline constexpr std::string_view kFictionalKey = "架空";

// "type" -> "type.md", ...; "Unknown basicSettings field {}" for any other key.
core::Result<std::string> basic_setting_file_name(std::string_view key);

// One kind of structure entity: its workshop key, its folder and its body field.
struct EntityKind {
  std::string_view key;
  std::string_view folder;
  std::optional<std::string_view> body_field;
};
inline constexpr std::array<EntityKind, 5> kEntityKinds = {{
    {"characters", "characters", "info"},
    {"factions", "factions", "info"},
    {"locations", "locations", "info"},
    {"settingCategories", "setting_categories", std::nullopt},
    {"settings", "settings", "content"},
}};

// "{:02}_{}.md" with the cleaned title or name; nothing when the cleaned text is empty.
std::optional<std::string> outline_file_name(uint64_t sort_order, std::string_view title);
core::Result<std::string> volume_file_name(uint64_t sort_order, std::string_view title);
core::Result<std::string> entity_file_name(uint64_t sort_order, std::string_view name);

// The one rule for a volume title, kept by the workshop save and by the assistant's volume
// tool alike: its file name must not be empty once cleaned and must fit the file system.
// Answers that file name.
core::Result<std::string> check_volume_title(uint64_t sort_order, std::string_view title);
// The file name of a volume the workshop already holds whose title breaks that rule (written
// before it, or by hand): the cleaned title cut to fit, or "未命名卷", and a mark of the id, so
// two such volumes never share a file. The title itself stays as it is inside the file.
std::string held_volume_file_name(uint64_t sort_order, std::string_view title, std::string_view id);

// _meta.md: updatedAt and the volume ids (in byte order) with their sortOrder.
std::string format_outline_meta(std::string_view updated_at, const std::map<std::string, uint64_t>& volume_ids);

std::string format_volume_file(std::string_view id, std::string_view title, uint64_t sort_order,
                               const core::json& chapters, std::string_view content);

// One front-matter value of an entity file.
std::string format_entity_value(const core::json& value);
// Every key but the body field, in byte order, then the body.
std::string format_entity_file(const core::json& entity, std::optional<std::string_view> body_field);

// A front-matter file split into its block's lines and its body.
struct FrontMatter {
  std::string block;  // between the opening "---" and the closing line
  std::string body;
};
// `missing` when the text does not begin with "---", `unclosed` when no line begins with
// "---" after it. The line feed that ends the closing line is not part of the body.
core::Result<FrontMatter> split_front_matter(std::string_view text, std::string_view missing,
                                             std::string_view unclosed);

// updatedAt of _meta.md ("" when absent).
core::Result<std::string> parse_outline_meta(std::string_view text);

struct VolumeFile {
  std::string id;
  std::string title;
  uint64_t sort_order = 0;
  std::string chapters;  // the chapters line's JSON text
  std::string content;
};
core::Result<VolumeFile> parse_volume_file(std::string_view text);

// The entity object of one file; sortOrder is not checked here.
core::Result<core::json> parse_entity_file(std::string_view text, std::optional<std::string_view> body_field);

}  // namespace planning
