#include "library/catalog_sync.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/files.h"
#include "core/temp_leftovers.h"
#include "core/time_stamp.h"
#include "core/word_count.h"
#include "core/text_space.h"
#include "library/book_watchers.h"
#include "library/vanished_chapters.h"
#include "library/volume_removal.h"
#include "store/book_files.h"
#include "safety/chapter_change_settle.h"
#include "store/book_lock.h"
#include "store/chapter_change.h"
#include "store/paths.h"

namespace library {

namespace fs = std::filesystem;

namespace {

// The names in a folder, sorted so that adoption order does not depend on the file system.
std::optional<std::vector<std::string>> list_names(const fs::path& dir) {
  auto names = core::list_dir_names(dir);
  if (!names) return std::nullopt;
  std::sort(names->begin(), names->end());
  return std::move(*names);
}

bool relocate_moved_entries(store::Catalog& catalog,
                            const std::unordered_map<std::string, std::vector<std::string>>& folders_of,
                            const std::set<std::string>& unlisted_folders, std::string_view book_id) {
  auto in_folder = [&](const std::string& id, const std::string& folder) {
    auto it = folders_of.find(id);
    return it != folders_of.end() && std::find(it->second.begin(), it->second.end(), folder) != it->second.end();
  };
  // Ids some entry already finds in its own folder: a second entry of the same id stays put.
  std::unordered_set<std::string> settled;
  for (const auto& volume : catalog.volumes) {
    for (const auto& c : volume.chapters) {
      if (in_folder(c.id, volume.id)) settled.insert(c.id);
    }
  }
  std::vector<std::pair<std::string, store::CatalogChapter>> moving;
  for (auto& volume : catalog.volumes) {
    if (unlisted_folders.contains(volume.id)) continue;
    std::erase_if(volume.chapters, [&](store::CatalogChapter& c) {
      if (settled.contains(c.id) || in_folder(c.id, volume.id)) return false;
      auto it = folders_of.find(c.id);
      if (it == folders_of.end()) return false;
      settled.insert(c.id);
      moving.emplace_back(it->second.front(), std::move(c));
      return true;
    });
  }
  if (moving.empty()) return false;
  std::string now = core::utc_now_rfc3339();
  for (auto& [folder, entry] : moving) {
    if (folder == "default") {
      entry.volume_id.reset();
    } else {
      entry.volume_id = folder;
    }
    if (auto text = core::read_text_file(store::chapter_file_path(book_id, folder, entry.id)))
      entry.word_count = core::count_words(*text);
    safety::volume_for_folder(catalog, folder, now).chapters.push_back(std::move(entry));
  }
  return true;
}

// A vanished entry whose file came back: its fields, the new count, its old place when it came
// back to the same folder.
void restore_entry(store::Catalog& catalog, const std::string& folder, VanishedChapters::Entry back,
                   int64_t word_count, const std::string& now) {
  store::CatalogChapter& entry = back.chapter;
  if (folder == "default") {
    entry.volume_id.reset();
  } else {
    entry.volume_id = folder;
  }
  entry.word_count = word_count;
  entry.updated_at = now;
  auto& chapters = safety::volume_for_folder(catalog, folder, now).chapters;
  size_t at = back.folder == folder ? std::min(back.index, chapters.size()) : chapters.size();
  chapters.insert(chapters.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
}

}  // namespace

std::string adopted_chapter_title(std::string_view text, std::string_view chapter_id) {
  std::string_view line = text.substr(0, text.find('\n'));
  line = core::trim_space(line);
  while (!line.empty() && line.front() == '#') line.remove_prefix(1);
  line = core::trim_space(line);
  return std::string(line.empty() ? chapter_id : line);
}

core::Status sync_catalog_with_files(shell::Shell& shell, std::string_view book_id) {
  if (!core::is_plain_component(book_id)) return {};
  fs::path book_folder = store::book_dir(book_id);
  fs::path volumes_dir = book_folder / "volumes";
  if (!core::is_directory(volumes_dir)) return {};
  store::BookGuard guard = store::lock_book(book_id);
  auto catalog = store::read_catalog(book_id);
  if (!catalog) return core::fail(catalog.error());
  core::remove_abandoned_temp_files(book_folder);
  // A change cut off half-way is settled before the folders are looked at. A note that cannot
  // be read is left for a person to look at.
  std::optional<std::string> cut_off;
  bool changed = false;
  bool cut_off_finished = false;
  if (auto note = store::read_chapter_change(book_id); note && *note) {
    cut_off = (*note)->entry.id;
    changed = safety::settle_chapter_change(book_id, *catalog, **note, cut_off_finished);
  } else if (!note) {
    std::fprintf(stderr, "%s\n", note.error().c_str());
  }
  // Likewise a volume deletion that stopped while moving its chapters out: it is finished.
  std::optional<std::string> removed_volume;
  if (auto note = read_volume_removal(book_id); note && *note) {
    removed_volume = std::move(**note);
    finish_volume_removal(book_id, *catalog, *removed_volume);
    changed = true;
  } else if (!note) {
    std::fprintf(stderr, "%s\n", note.error().c_str());
  }
  auto watchers = shell.states().try_state<BookWatchers>();
  VanishedChapters* vanished = watchers ? &watchers->vanished : nullptr;

  std::unordered_set<std::string> known;
  for (const auto& v : catalog->volumes) {
    for (const auto& c : v.chapters) known.insert(c.id);
  }
  // Chapter files by folder, in listing order, and the folders that hold each id.
  std::vector<std::pair<std::string, std::vector<std::string>>> listed;
  std::unordered_map<std::string, std::vector<std::string>> folders_of;
  std::set<std::string> unlisted_folders;

  auto folders = list_names(volumes_dir);
  if (!folders) return {};
  for (const auto& folder : *folders) {
    fs::path folder_path = volumes_dir / folder;
    // A name that is not UTF-8 cannot be stored in the catalog faithfully.
    if (!core::is_valid_utf8(folder) || !core::is_directory(folder_path)) continue;
    auto files = list_names(folder_path);
    if (!files) {
      unlisted_folders.insert(folder);
      continue;
    }
    core::remove_abandoned_temp_files(folder_path, *files);
    std::vector<std::string> ids;
    for (const auto& file : *files) {
      fs::path file_path = folder_path / file;
      fs::path name(file);
      if (name.extension() != ".md" || !core::is_regular_file(file_path)) continue;
      std::string id = name.stem().string();
      // "..md" and "...md" give the ids "." and "..", which no chapter command can read back:
      // adopting them would break every later listing of the book.
      if (!core::is_valid_utf8(id) || id.starts_with("._") || !core::is_plain_component(id)) continue;
      folders_of[id].push_back(folder);
      ids.push_back(std::move(id));
    }
    listed.emplace_back(folder, std::move(ids));
  }

  // An entry whose file left its volume's folder for another one (moved by hand, or a move
  // whose catalog write never happened) follows its file, keeping its fields.
  if (relocate_moved_entries(*catalog, folders_of, unlisted_folders, book_id)) changed = true;

  for (const auto& [folder, ids] : listed) {
    for (const auto& id : ids) {
      if (known.contains(id)) continue;
      std::string now = core::utc_now_rfc3339();
      auto text = core::read_text_file(volumes_dir / folder / (id + ".md"));
      std::string content = text ? std::move(*text) : std::string();
      if (auto back = vanished ? vanished->take(book_id, id) : std::nullopt) {
        restore_entry(*catalog, folder, std::move(*back), core::count_words(content), now);
        known.insert(id);
        changed = true;
        continue;
      }
      store::CatalogChapter entry;
      entry.id = id;
      entry.title = adopted_chapter_title(content, id);
      if (folder != "default") entry.volume_id = folder;
      entry.sort_order = 0;
      entry.status = "draft";
      entry.word_count = core::count_words(content);
      entry.created_at = now;
      entry.updated_at = now;
      safety::volume_for_folder(*catalog, folder, now).chapters.push_back(std::move(entry));
      known.insert(id);
      changed = true;
    }
  }

  for (auto& volume : catalog->volumes) {
    // Entries of a folder that could not be listed keep their place: their files may well exist.
    if (unlisted_folders.contains(volume.id)) continue;
    for (size_t i = volume.chapters.size(); i-- > 0;) {
      if (folders_of.contains(volume.chapters[i].id)) continue;
      if (vanished) vanished->remember(book_id, {volume.chapters[i], volume.id, i});
      volume.chapters.erase(volume.chapters.begin() + static_cast<std::ptrdiff_t>(i));
      changed = true;
    }
  }
  // Whatever step the cut-off change stopped at, its chapter's count is that of its file.
  if (cut_off && safety::recount_chapter_entry(book_id, *catalog, *cut_off)) changed = true;

  if (changed) {
    if (auto st = store::write_catalog(book_id, *catalog); !st) return st;
  }
  if (removed_volume) {
    remove_volume_folder(book_id, *removed_volume);
    clear_volume_removal(book_id);
  }
  bool totals_stored = true;
  if (auto meta = store::read_book_meta(book_id)) {
    int64_t words = 0;
    int64_t chapters = 0;
    for (const auto& v : catalog->volumes) {
      for (const auto& c : v.chapters) {
        words += c.word_count;
        ++chapters;
      }
    }
    if (changed || meta->word_count != words || meta->chapter_count != chapters) {
      meta->word_count = words;
      meta->chapter_count = chapters;
      meta->updated_at = core::utc_now_rfc3339();
      totals_stored = store::write_book_meta(book_id, *meta).has_value();
    }
  }
  // A note whose totals could not be stored stays for the next rescan.
  if (cut_off && cut_off_finished && totals_stored) store::clear_chapter_change(book_id);
  if (!changed) return {};
  guard.unlock();
  shell::emit_text_event(shell, "book-dir-changed", book_id);
  return {};
}

}  // namespace library
