#include "planning/outline_save.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "core/files.h"
#include "core/jnode.h"
#include "planning/dir_listing.h"
#include "planning/outline_format.h"
#include "planning/outline_journal.h"
#include "planning/outline_load.h"
#include "planning/outline_paths.h"
#include "planning/stored_read.h"
#include "store/book_files.h"
#include "store/book_lock.h"

namespace planning {

namespace {

// Whether the workshop on disk already holds the volume of this id under this title.
using HeldVolume = std::function<bool(const std::string& id, const std::string& title)>;

struct NamedFile {
  std::string name;
  std::string text;
};

// Everything one save writes, worked out before any file is touched.
struct SavePlan {
  std::string meta;
  std::string prompt;
  std::vector<NamedFile> basic;
  std::vector<NamedFile> volumes;
  core::json events;
  std::array<std::vector<NamedFile>, kEntityKinds.size()> entities;
};

bool is_sort_order(const core::json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
}

// Two elements that make the same file name leave one file, holding the later element.
void put(std::vector<NamedFile>& files, std::string name, std::string text) {
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    if (it->name == name) {
      it->text = std::move(text);
      return;
    }
  }
  files.push_back({std::move(name), std::move(text)});
}

// Whether arrays and objects nest deeper than the strict reader accepts; a value the load would
// refuse (or read back as mere text) is refused before any file is written. Descends no further
// than one level past the limit, so even a very deep value costs a short recursion.
bool too_deep(const core::json& value, int level = 0) {
  if (!value.is_array() && !value.is_object()) return false;
  if (level + 1 > core::kMaxNesting) return true;
  for (const auto& item : value) {
    if (too_deep(item, level + 1)) return true;
  }
  return false;
}

core::Status check_depth(const core::json& value, std::string_view what) {
  if (!too_deep(value)) return {};
  return core::fail(fmt::format("Outline {} is nested more than {} levels deep", what, core::kMaxNesting));
}

const core::json* member(const core::json& object, std::string_view key) {
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

core::Status plan_basic_settings(const core::json& settings, SavePlan& plan) {
  if (!settings.is_object()) return core::fail("outline basicSettings must be an object");
  for (std::string_view key : kBasicSettingKeys) {
    const core::json* value = member(settings, key);
    if (!value) return core::fail(fmt::format("Missing basicSettings field {}", key));
    std::string text;
    if (key == kFictionalKey) {
      if (!value->is_boolean()) return core::fail("basicSettings.架空 must be boolean");
      text = value->get<bool>() ? "true" : "false";
    } else {
      if (!value->is_string()) return core::fail(fmt::format("basicSettings.{} must be string", key));
      text = value->get<std::string>();
    }
    plan.basic.push_back({*basic_setting_file_name(key), std::move(text)});
  }
  return {};
}

// A volume title that makes no file name is refused, unless the workshop already holds that
// volume under that title: then it saves under a safe name, so no title written earlier (by
// hand, by an older version) locks the author out. Giving a volume such a title is refused.
core::Status plan_volumes(const core::json& volumes, const HeldVolume& held, SavePlan& plan) {
  for (const auto& volume : volumes) {
    const core::json* title = member(volume, "title");
    if (!title || !title->is_string()) return core::fail("Missing or invalid volume title");
    const core::json* sort_order = member(volume, "sortOrder");
    if (!sort_order || !is_sort_order(*sort_order)) return core::fail("Missing or invalid volume sortOrder");
    const std::string& title_text = title->get_ref<const std::string&>();
    const core::json* id = member(volume, "id");
    core::Result<std::string> name = check_volume_title(sort_order->get<uint64_t>(), title_text);
    if (!name) {
      if (!id || !id->is_string() || !held(id->get_ref<const std::string&>(), title_text))
        return core::fail(name.error());
      name = held_volume_file_name(sort_order->get<uint64_t>(), title_text, id->get_ref<const std::string&>());
    }
    if (!id || !id->is_string()) return core::fail("Missing or invalid volume id");
    const core::json* content = member(volume, "content");
    if (!content || !content->is_string()) return core::fail("Missing or invalid volume content");
    const core::json* chapters = member(volume, "chapters");
    if (!chapters || !chapters->is_array())
      return core::fail(fmt::format("Missing or invalid chapters for volume {}", id->get_ref<const std::string&>()));
    if (auto st = check_depth(*chapters, fmt::format("chapters of volume {}", id->get_ref<const std::string&>())); !st)
      return st;
    put(plan.volumes, std::move(*name),
        format_volume_file(id->get_ref<const std::string&>(), title->get_ref<const std::string&>(),
                           sort_order->get<uint64_t>(), *chapters, content->get_ref<const std::string&>()));
  }
  return {};
}

core::Status plan_entities(const core::json& list, const EntityKind& kind, std::vector<NamedFile>& files) {
  if (!list.is_array()) return core::fail(fmt::format("Missing or invalid outline {}", kind.key));
  for (const auto& entity : list) {
    if (!entity.is_object()) return core::fail("Outline entity must be an object");
    const core::json* name = member(entity, "name");
    if (!name || !name->is_string()) return core::fail("Missing or invalid entity name");
    const core::json* sort_order = member(entity, "sortOrder");
    if (!sort_order || !is_sort_order(*sort_order)) return core::fail("Missing or invalid entity sortOrder");
    auto file_name = entity_file_name(sort_order->get<uint64_t>(), name->get_ref<const std::string&>());
    if (!file_name) return core::fail(file_name.error());
    if (kind.body_field) {
      const core::json* body = member(entity, *kind.body_field);
      if (!body || !body->is_string())
        return core::fail(fmt::format("Missing or invalid entity body field {}", *kind.body_field));
    }
    for (const auto& [key, value] : entity.items()) {
      if (auto st = check_depth(value, fmt::format("field {} of {} {}", key, kind.key, name->get_ref<const std::string&>()));
          !st)
        return st;
    }
    put(files, std::move(*file_name), format_entity_file(entity, kind.body_field));
  }
  return {};
}

// Checks the object in the order the save has always reported faults, building every text.
core::Result<SavePlan> plan_save(const core::json& data, const HeldVolume& held) {
  SavePlan plan;
  if (!data.is_object() || !data.contains("basicSettings")) return core::fail("Missing outline basicSettings");
  const core::json* prompt = member(data, "editorPrompt");
  if (!prompt || !prompt->is_string()) return core::fail("Missing or invalid outline editorPrompt");
  const core::json* updated_at = member(data, "updatedAt");
  if (!updated_at || !updated_at->is_string()) return core::fail("Missing or invalid outline updatedAt");
  const core::json* volumes = member(data, "volumes");
  if (!volumes || !volumes->is_array()) return core::fail("Missing or invalid outline volumes");
  std::map<std::string, uint64_t> ids;
  for (const auto& volume : *volumes) {
    const core::json* id = volume.is_object() ? member(volume, "id") : nullptr;
    if (!id || !id->is_string()) return core::fail("Missing or invalid volume id");
    const core::json* sort_order = member(volume, "sortOrder");
    if (!sort_order || !is_sort_order(*sort_order)) return core::fail("Missing or invalid volume sortOrder");
    ids[id->get<std::string>()] = sort_order->get<uint64_t>();
  }
  plan.meta = format_outline_meta(updated_at->get_ref<const std::string&>(), ids);
  plan.prompt = prompt->get<std::string>();
  if (auto st = plan_basic_settings(*member(data, "basicSettings"), plan); !st) return core::fail(st.error());
  if (auto st = plan_volumes(*volumes, held, plan); !st) return core::fail(st.error());
  const core::json* events = member(data, "plotEvents");
  if (!events || !events->is_array()) return core::fail("Missing or invalid outline plotEvents");
  if (auto st = check_depth(*events, "plotEvents"); !st) return core::fail(st.error());
  plan.events = *events;
  for (size_t k = 0; k < kEntityKinds.size(); ++k) {
    const core::json* list = member(data, kEntityKinds[k].key);
    if (!list) return core::fail(fmt::format("Missing or invalid outline {}", kEntityKinds[k].key));
    if (auto st = plan_entities(*list, kEntityKinds[k], plan.entities[k]); !st) return core::fail(st.error());
  }
  return plan;
}

// The files the load that the object came from named as unreadable (its "unreadable" texts, which
// the page sends back): left out of the object for that reason alone, they stay even when they
// read by now.
class NamedUnreadable {
 public:
  explicit NamedUnreadable(const core::json& data) {
    auto it = data.is_object() ? data.find(std::string(kUnreadableKey)) : data.end();
    if (it == data.end() || !it->is_array()) return;
    for (const auto& text : *it)
      if (text.is_string()) texts_.push_back(text.get<std::string>());
  }

  // Whether a text names the path whole (followed by ':' or ending there).
  bool names(const fs::path& path) const {
    const std::string wanted = path.string();
    for (const auto& text : texts_) {
      for (size_t at = text.find(wanted); at != std::string::npos; at = text.find(wanted, at + 1)) {
        size_t after = at + wanted.size();
        if (after == text.size() || text[after] == ':') return true;
      }
    }
    return false;
  }

 private:
  std::vector<std::string> texts_;
};

struct FolderTexts {
  std::string_view dir_failure;
  std::string_view entry_failure;
  std::string_view read_failure;
  std::string_view remove_failure;
};

constexpr FolderTexts kVolumeTexts{"Failed to read detail dir {}: {}", "Failed to read detail entry {}: {}",
                                   "Failed to read existing volume file {}: {}",
                                   "Failed to remove stale volume file {}: {}"};
constexpr FolderTexts kEntityTexts{"Failed to read entity dir {}: {}", "Failed to read entity entry in {}: {}",
                                   "Failed to read existing entity file {}: {}",
                                   "Failed to remove stale entity file {}: {}"};

// The Markdown files already in a folder (volumes: names ending ".md"; entities: extension "md").
core::Result<std::set<std::string>> existing_files(const fs::path& dir, bool volumes, const FolderTexts& texts) {
  std::set<std::string> names;
  // Only a folder that is not there has no files; one whose status fails to read ends the save
  // (taken for empty, the files the object dropped would stay).
  if (struct stat st{}; ::stat(dir.c_str(), &st) != 0) {
    int err = errno;
    if (err == ENOENT) return names;
    return core::fail(fmt::format(fmt::runtime(texts.dir_failure), dir.string(), core::errno_text(err)));
  }
  auto listing = core::list_dir_names(dir);
  if (!listing) {
    std::string_view form = listing.error().at_entry ? texts.entry_failure : texts.dir_failure;
    return core::fail(fmt::format(fmt::runtime(form), dir.string(), listing.error().error));
  }
  for (auto& name : *listing) {
    bool markdown = volumes ? name.ends_with(".md") : has_md_extension(name);
    if (!markdown) continue;
    auto regular = stored_regular_file(dir / name);
    if (!regular) return core::fail(regular.error());
    if (*regular) names.insert(std::move(name));
  }
  return names;
}

// Adds to the change the folder's files whose text changed and the removal of the Markdown
// files it no longer has. Of an entity folder (`entity_folder` set), a stale file that does not
// read as an entity stays: the load left it out, so the object saved could not have meant to
// drop it.
core::Status plan_folder(const fs::path& dir, const std::vector<NamedFile>& files, bool volumes,
                         const FolderTexts& texts, const NamedUnreadable& named, WorkshopChange& change,
                         std::optional<std::string_view> entity_folder = std::nullopt) {
  auto existing = existing_files(dir, volumes, texts);
  if (!existing) return core::fail(existing.error());
  if (auto st = core::create_dir_all_0777(dir); !st) return st;
  for (const auto& file : files) {
    fs::path path = dir / file.name;
    if (core::path_status_readable(path)) {
      auto current = core::read_file_bytes(path);
      if (!current) return core::fail(fmt::format(fmt::runtime(texts.read_failure), path.string(), current.error()));
      if (*current == file.text) continue;
    }
    change.writes.emplace_back(std::move(path), file.text);
  }
  std::set<std::string_view> expected;
  for (const auto& file : files) expected.insert(file.name);
  for (const auto& name : *existing) {
    if (expected.contains(name)) continue;
    fs::path path = dir / name;
    if (named.names(path)) continue;
    auto readable = entity_folder ? is_readable_entity_file(path, *entity_folder)
                    : volumes     ? is_readable_volume_file(path)
                                  : core::Result<bool>(true);
    if (!readable) return core::fail(readable.error());
    if (!*readable) continue;
    change.removals.push_back(std::move(path));
  }
  return {};
}

// A file the load could not read was left out of the workshop: while the object holds
// nothing in its place, the author never meant to clear it, so it stays for them to mend.
// A read that fails only this time says nothing of the file: it ends the save.
core::Result<bool> keeps_unread_file(const fs::path& path, bool nothing_in_its_place, const NamedUnreadable& named) {
  if (!nothing_in_its_place) return false;
  if (named.names(path)) return true;
  auto read = read_stored_file(path);
  if (!read) return core::fail(read.error());
  if (read->state == StoredRead::State::kMissing) return false;
  return read->state == StoredRead::State::kDamaged || !core::is_valid_utf8(read->bytes);
}

void announce_save(WorkshopSaves::Save& save, const fs::path& outline, const WorkshopChange& change) {
  for (const auto& [path, text] : change.writes) save.announce(path.lexically_relative(outline).string(), text);
  for (const auto& path : change.removals) save.announce(path.lexically_relative(outline).string(), std::nullopt);
}

}  // namespace

core::Status write_plot_events(std::string_view book_id, const core::json& events) {
  auto hold = store::lock_outline(book_id);
  if (auto st = core::create_dir_all_0777(outline_plot_dir(book_id)); !st) return st;
  return core::write_file_atomic(plot_events_path(book_id), core::to_pretty(events));
}

core::Status save_outline_workshop(std::string_view book_id, const core::json& data,
                                   const std::shared_ptr<WorkshopSaves>& record) {
  if (auto st = store::check_book_exists(book_id); !st) return st;
  std::optional<std::set<std::pair<std::string, std::string>>> held_on_disk;
  auto held = [&](const std::string& id, const std::string& title) {
    if (!held_on_disk) held_on_disk = held_volumes(book_id);
    return held_on_disk->contains({id, title});
  };
  // A fault in the object leaves every stored file as it was.
  auto plan = plan_save(data, held);
  if (!plan) return core::fail(plan.error());
  // So is an entity name too long for the file system: refused here, not half-way through the
  // save (volume names are checked as they are planned, basic settings have fixed names).
  for (const auto& files : plan->entities) {
    for (const auto& file : files)
      if (auto st = core::check_name_length(file.name); !st) return st;
  }

  // Never while a restore swaps the folders; one save or load of the workshop at a time, and a
  // save cut off earlier is settled first.
  store::WorkspaceWriter workspace;
  auto hold = store::lock_outline(book_id);
  fs::path outline = outline_dir(book_id);
  if (auto st = settle_workshop(outline, true); !st) return st;
  if (auto st = core::create_dir_all_0777(outline); !st) return st;
  const NamedUnreadable named(data);
  WorkshopChange change;
  change.writes.emplace_back(outline_meta_path(book_id), plan->meta);
  auto keep_prompt = keeps_unread_file(outline_editor_prompt_path(book_id), plan->prompt.empty(), named);
  if (!keep_prompt) return core::fail(keep_prompt.error());
  if (!*keep_prompt) change.writes.emplace_back(outline_editor_prompt_path(book_id), plan->prompt);
  fs::path basic = outline_basic_dir(book_id);
  if (auto st = core::create_dir_all_0777(basic); !st) return st;
  for (const auto& file : plan->basic) {
    auto keep = keeps_unread_file(basic / file.name, file.text.empty() || file.text == "false", named);
    if (!keep) return core::fail(keep.error());
    if (!*keep) change.writes.emplace_back(basic / file.name, file.text);
  }
  if (auto st = plan_folder(outline_detail_dir(book_id), plan->volumes, true, kVolumeTexts, named, change); !st) return st;
  if (auto st = core::create_dir_all_0777(outline_plot_dir(book_id)); !st) return st;
  bool write_events = !plan->events.empty();
  if (!write_events && !named.names(plot_events_path(book_id))) {
    auto readable = holds_readable_plot_events(book_id);
    if (!readable) return core::fail(readable.error());
    write_events = *readable;
  }
  if (write_events) change.writes.emplace_back(plot_events_path(book_id), core::to_pretty(plan->events));
  for (size_t k = 0; k < kEntityKinds.size(); ++k) {
    fs::path dir = outline_entity_dir(book_id, kEntityKinds[k].folder);
    if (auto st = plan_folder(dir, plan->entities[k], false, kEntityTexts, named, change, kEntityKinds[k].folder); !st)
      return st;
  }
  // What the author's save writes is announced before any file is touched, so that a running
  // assistant turn never takes it for its own.
  std::optional<WorkshopSaves::Save> announced;
  if (record) announce_save(announced.emplace(record, std::string(book_id)), outline, change);
  // Every file at once, or none: the workshop is never a mix of two saves.
  return commit_workshop_change(outline, change);
}

core::Status save_outline_workshop_command(std::string book_id, WorkshopData data,
                                           const std::shared_ptr<WorkshopSaves>& record) {
  return save_outline_workshop(book_id, data.value, record);
}

}  // namespace planning
