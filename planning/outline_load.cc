#include "planning/outline_load.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/decode.h"
#include "core/files.h"
#include "core/jnode.h"
#include "planning/dir_listing.h"
#include "planning/outline_format.h"
#include "planning/outline_journal.h"
#include "planning/outline_paths.h"
#include "planning/stored_read.h"
#include "store/book_lock.h"
#include "planning/outline_text.h"

namespace planning {

namespace {

// Whether the file is there. A status that fails to read for another reason than its absence
// names the file as unreadable: taken for absent, a save would write a default over it.
bool present(const fs::path& path, std::string_view what, std::vector<std::string>& unreadable) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) return true;
  int err = errno;
  if (err != ENOENT) unreadable.push_back(fmt::format("Failed to read {} {}: {}", what, path.string(), core::errno_text(err)));
  return false;
}

// A settings file that does not read (a pipe, text that is not UTF-8) is left out and named.
core::Result<core::json> load_basic_settings(std::string_view book_id, std::vector<std::string>& unreadable) {
  core::json settings = core::json::object();
  fs::path dir = outline_basic_dir(book_id);
  if (!core::path_status_readable(dir)) return settings;
  for (std::string_view key : kBasicSettingKeys) {
    fs::path path = dir / *basic_setting_file_name(key);
    if (!present(path, "basic setting", unreadable)) continue;
    auto text = core::read_text_file(path);
    if (!text) {
      unreadable.push_back(fmt::format("Failed to read basic setting {}: {}", path.string(), text.error()));
      continue;
    }
    if (key == kFictionalKey) {
      settings[std::string(key)] = trim(*text) == "true";
    } else {
      settings[std::string(key)] = std::move(*text);
    }
  }
  return settings;
}

struct LoadedVolume {
  VolumeFile file;
  core::json chapters;
};

// One volume file's UTF-8 text, or the error that names it.
core::Result<LoadedVolume> parse_volume_text(const fs::path& path, const std::string& text) {
  auto volume = parse_volume_file(text);
  if (!volume) return core::fail(fmt::format("Failed to parse volume file {}: {}", path.string(), volume.error()));
  auto chapters = core::parse_strict(volume->chapters);
  if (!chapters)
    return core::fail(fmt::format("Failed to parse chapters for volume {} in {}: {}", volume->id, path.string(),
                                  chapters.error()));
  return LoadedVolume{std::move(*volume), core::to_json(*chapters)};
}

core::Result<LoadedVolume> read_volume_file(const fs::path& path) {
  auto text = core::read_text_file(path);
  if (!text) return core::fail(fmt::format("Failed to read volume file {}: {}", path.string(), text.error()));
  return parse_volume_text(path, *text);
}

// A file the listing names but whose status cannot be read this time is named too: left out
// silently, the next save would take it for a file the author removed.
bool listed_regular_file(const fs::path& path, std::vector<std::string>& unreadable) {
  auto regular = stored_regular_file(path);
  if (!regular) unreadable.push_back(regular.error());
  return regular && *regular;
}

// The volume files the book's detail folder lists (".md" names of regular files), read in the
// listing's order; one that does not read is named in `unreadable` and left out.
core::Result<std::vector<LoadedVolume>> read_volume_files(std::string_view book_id, std::vector<std::string>& unreadable) {
  std::vector<LoadedVolume> files;
  fs::path dir = outline_detail_dir(book_id);
  if (!core::path_status_readable(dir)) return files;
  auto names = core::list_dir_names(dir);
  if (!names) return core::fail(names.error().error);
  for (const auto& name : *names) {
    fs::path path = dir / name;
    if (!name.ends_with(".md") || !listed_regular_file(path, unreadable)) continue;
    auto volume = read_volume_file(path);
    if (!volume) {
      unreadable.push_back(volume.error());
      continue;
    }
    files.push_back(std::move(*volume));
  }
  return files;
}

core::Result<core::json> load_volumes(std::string_view book_id, std::vector<std::string>& unreadable) {
  auto read = read_volume_files(book_id, unreadable);
  if (!read) return core::fail(read.error());
  std::vector<LoadedVolume>& files = *read;
  core::json volumes = core::json::array();
  std::stable_sort(files.begin(), files.end(),
                   [](const LoadedVolume& a, const LoadedVolume& b) { return a.file.sort_order < b.file.sort_order; });
  for (auto& [file, chapters] : files) {
    core::json volume = core::json::object();
    volume["id"] = std::move(file.id);
    volume["title"] = std::move(file.title);
    volume["sortOrder"] = file.sort_order;
    volume["content"] = std::move(file.content);
    volume["chapters"] = std::move(chapters);
    volumes.push_back(std::move(volume));
  }
  return volumes;
}

std::optional<std::string_view> body_field_of(std::string_view folder) {
  for (const auto& kind : kEntityKinds) {
    if (kind.folder == folder) return kind.body_field;
  }
  return std::nullopt;
}

}  // namespace

std::set<std::pair<std::string, std::string>> held_volumes(std::string_view book_id) {
  std::set<std::pair<std::string, std::string>> ids;
  if (!core::is_plain_component(book_id)) return ids;
  std::vector<std::string> unreadable;  // a file that does not read holds no volume
  auto files = read_volume_files(book_id, unreadable);
  if (!files) return ids;
  for (auto& volume : *files) ids.emplace(std::move(volume.file.id), std::move(volume.file.title));
  return ids;
}

core::Result<std::vector<core::json>> read_plot_events(std::string_view book_id) {
  std::vector<core::json> events;
  if (!core::is_plain_component(book_id)) return events;
  fs::path path = plot_events_path(book_id);
  if (!core::path_status_readable(path)) return events;
  auto text = core::read_text_file(path);
  if (!text) return core::fail(fmt::format("Failed to read plot events {}: {}", path.string(), text.error()));
  auto node = core::parse_strict(*text);
  if (!node) return core::fail(fmt::format("Failed to parse plot events {}: {}", path.string(), node.error()));
  if (node->kind != core::JNode::Kind::Array)
    return core::fail(fmt::format("Failed to parse plot events {}: {}{}", path.string(),
                                  core::invalid_type(*node, "a sequence"), core::location(*node)));
  events.reserve(node->elements.size());
  for (const auto& element : node->elements) events.push_back(core::to_json(element));
  return events;
}

namespace {

// One entity file's UTF-8 text as an object with its sortOrder, or the error that names the file.
core::Result<std::pair<uint64_t, core::json>> parse_entity_text(const fs::path& path, const std::string& text,
                                                               std::optional<std::string_view> body_field) {
  auto entity = parse_entity_file(text, body_field);
  if (!entity) return core::fail(fmt::format("Failed to parse entity file {}: {}", path.string(), entity.error()));
  auto it = entity->find("sortOrder");
  if (it == entity->end() || !it->is_number_unsigned())
    return core::fail(fmt::format("Missing or invalid entity sortOrder in {}", path.string()));
  uint64_t order = it->get<uint64_t>();
  return std::pair<uint64_t, core::json>(order, std::move(*entity));
}

core::Result<std::pair<uint64_t, core::json>> read_entity_file(const fs::path& path,
                                                              std::optional<std::string_view> body_field) {
  auto text = core::read_text_file(path);
  if (!text) return core::fail(fmt::format("Failed to read entity file {}: {}", path.string(), text.error()));
  return parse_entity_text(path, *text, body_field);
}

}  // namespace

core::Result<core::json> load_outline_entities(std::string_view book_id, std::string_view folder,
                                               std::vector<std::string>* unreadable) {
  core::json list = core::json::array();
  if (!core::is_plain_component(book_id)) return list;
  fs::path dir = outline_entity_dir(book_id, folder);
  if (!core::path_status_readable(dir)) return list;
  auto names = core::list_dir_names(dir);
  if (!names) {
    const char* form = names.error().at_entry ? "Failed to read entity entry in {}: {}" : "Failed to read entity dir {}: {}";
    return core::fail(fmt::format(fmt::runtime(form), dir.string(), names.error().error));
  }
  std::optional<std::string_view> body_field = body_field_of(folder);
  std::vector<std::pair<uint64_t, core::json>> entities;
  for (const auto& name : *names) {
    fs::path path = dir / name;
    if (!has_md_extension(name)) continue;
    // A status that fails to read this time names the file, as listed_regular_file does.
    auto regular = stored_regular_file(path);
    if (!regular) {
      if (!unreadable) return core::fail(regular.error());
      unreadable->push_back(regular.error());
      continue;
    }
    if (!*regular) continue;
    auto entity = read_entity_file(path, body_field);
    if (!entity) {
      if (!unreadable) return core::fail(entity.error());
      unreadable->push_back(entity.error());
      continue;
    }
    entities.push_back(std::move(*entity));
  }
  std::stable_sort(entities.begin(), entities.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [order, entity] : entities) list.push_back(std::move(entity));
  return list;
}

core::Result<bool> is_readable_entity_file(const fs::path& path, std::string_view folder) {
  auto read = read_stored_file(path);
  if (!read) return core::fail(read.error());
  if (read->state != StoredRead::State::kBytes || !core::is_valid_utf8(read->bytes)) return false;
  return parse_entity_text(path, read->bytes, body_field_of(folder)).has_value();
}

core::Result<bool> is_readable_volume_file(const fs::path& path) {
  auto read = read_stored_file(path);
  if (!read) return core::fail(read.error());
  if (read->state != StoredRead::State::kBytes || !core::is_valid_utf8(read->bytes)) return false;
  return parse_volume_text(path, read->bytes).has_value();
}

core::Result<bool> holds_readable_plot_events(std::string_view book_id) {
  fs::path path = plot_events_path(book_id);
  auto read = read_stored_file(path);
  if (!read) return core::fail(read.error());
  if (read->state == StoredRead::State::kMissing) return true;
  if (read->state == StoredRead::State::kDamaged || !core::is_valid_utf8(read->bytes)) return false;
  auto node = core::parse_strict(read->bytes);
  return node && node->kind == core::JNode::Kind::Array;
}

core::Result<std::optional<core::json>> load_outline_workshop(std::string_view book_id) {
  // An id that is no single folder name has no workshop.
  if (!core::is_plain_component(book_id)) return std::optional<core::json>();
  // Never between the files of a save; one a kill cut short after its journal is finished.
  store::WorkspaceWriter workspace;
  auto hold = store::lock_outline(book_id);
  if (auto st = settle_workshop(outline_dir(book_id), false); !st) return core::fail(st.error());
  fs::path meta_path = outline_meta_path(book_id);
  // A meta file whose status fails to read this time ends the load: answered as no workshop,
  // the next save would start the workshop over.
  if (struct stat st{}; ::stat(meta_path.c_str(), &st) != 0) {
    int err = errno;
    if (err == ENOENT) return std::optional<core::json>();
    return core::fail(fmt::format("Failed to read outline meta {}: {}", meta_path.string(), core::errno_text(err)));
  }
  // A hand-edited or damaged file is named and left out, and the rest still loads; a save
  // leaves such files as they are.
  std::vector<std::string> unreadable;
  std::string updated_at;
  auto meta_text = core::read_text_file(meta_path);
  auto parsed_meta = meta_text ? parse_outline_meta(*meta_text) : core::Result<std::string>(core::fail(meta_text.error()));
  if (parsed_meta)
    updated_at = std::move(*parsed_meta);
  else
    unreadable.push_back(fmt::format("Failed to read outline meta {}: {}", meta_path.string(), parsed_meta.error()));

  core::json workshop = core::json::object();
  auto basic = load_basic_settings(book_id, unreadable);
  if (!basic) return core::fail(basic.error());
  workshop["basicSettings"] = std::move(*basic);

  std::string prompt;
  fs::path prompt_path = outline_editor_prompt_path(book_id);
  if (present(prompt_path, "editor prompt", unreadable)) {
    auto text = core::read_text_file(prompt_path);
    if (text)
      prompt = std::move(*text);
    else
      unreadable.push_back(fmt::format("Failed to read editor prompt {}: {}", prompt_path.string(), text.error()));
  }
  workshop["editorPrompt"] = std::move(prompt);
  workshop["updatedAt"] = std::move(updated_at);

  auto volumes = load_volumes(book_id, unreadable);
  if (!volumes) return core::fail(volumes.error());
  workshop["volumes"] = std::move(*volumes);

  auto events = read_plot_events(book_id);
  if (!events) unreadable.push_back(events.error());
  workshop["plotEvents"] = events ? core::json(std::move(*events)) : core::json::array();

  for (const auto& kind : kEntityKinds) {
    auto list = load_outline_entities(book_id, kind.folder, &unreadable);
    if (!list) return core::fail(list.error());
    workshop[std::string(kind.key)] = std::move(*list);
  }
  if (!unreadable.empty()) workshop[std::string(kUnreadableKey)] = std::move(unreadable);
  return std::optional<core::json>(std::move(workshop));
}

core::Result<core::json> load_outline_workshop_command(std::string book_id) {
  auto workshop = load_outline_workshop(book_id);
  if (!workshop) return core::fail(workshop.error());
  if (!*workshop) return core::json(nullptr);
  return std::move(**workshop);
}

}  // namespace planning
