#include "library/catalog_sync.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/files.h"
#include "core/time_stamp.h"
#include "core/word_count.h"
#include "core/text_space.h"
#include "store/book_files.h"
#include "store/book_lock.h"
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
  fs::path volumes_dir = store::book_dir(book_id) / "volumes";
  if (!core::is_directory(volumes_dir)) return {};
  store::BookGuard guard = store::lock_book(book_id);
  auto catalog = store::read_catalog(book_id);
  if (!catalog) return core::fail(catalog.error());

  std::unordered_set<std::string> known;
  for (const auto& v : catalog->volumes) {
    for (const auto& c : v.chapters) known.insert(c.id);
  }
  std::unordered_set<std::string> on_disk;
  std::set<std::string> unlisted_folders;
  bool changed = false;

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
    for (const auto& file : *files) {
      fs::path file_path = folder_path / file;
      fs::path name(file);
      if (name.extension() != ".md" || !core::is_regular_file(file_path)) continue;
      std::string id = name.stem().string();
      // "..md" and "...md" give the ids "." and "..", which no chapter command can read back:
      // adopting them would break every later listing of the book.
      if (!core::is_valid_utf8(id) || id.starts_with("._") || !core::is_plain_component(id)) continue;
      on_disk.insert(id);
      if (known.contains(id)) continue;

      std::string now = core::utc_now_rfc3339();
      auto text = core::read_text_file(file_path);
      std::string content = text ? std::move(*text) : std::string();
      store::CatalogChapter entry;
      entry.id = id;
      entry.title = adopted_chapter_title(content, id);
      if (folder != "default") entry.volume_id = folder;
      entry.sort_order = 0;
      entry.status = "draft";
      entry.word_count = core::count_words(content);
      entry.created_at = now;
      entry.updated_at = now;
      auto volume = std::find_if(catalog->volumes.begin(), catalog->volumes.end(),
                                 [&](const store::CatalogVolume& v) { return v.id == folder; });
      if (volume != catalog->volumes.end()) {
        volume->chapters.push_back(std::move(entry));
      } else {
        store::CatalogVolume added;
        added.id = folder;
        added.title = folder == "default" ? "未分卷" : folder;
        added.created_at = now;
        added.sort_order = 0;
        added.chapters.push_back(std::move(entry));
        catalog->volumes.push_back(std::move(added));
      }
      known.insert(id);
      changed = true;
    }
  }

  for (auto& volume : catalog->volumes) {
    // Entries of a folder that could not be listed keep their place: their files may well exist.
    if (unlisted_folders.contains(volume.id)) continue;
    size_t before = volume.chapters.size();
    std::erase_if(volume.chapters, [&](const store::CatalogChapter& c) { return !on_disk.contains(c.id); });
    if (volume.chapters.size() != before) changed = true;
  }
  if (!changed) return {};

  if (auto st = store::write_catalog(book_id, *catalog); !st) return st;
  if (auto meta = store::read_book_meta(book_id)) {
    int64_t words = 0;
    int64_t chapters = 0;
    for (const auto& v : catalog->volumes) {
      for (const auto& c : v.chapters) {
        words += c.word_count;
        ++chapters;
      }
    }
    meta->word_count = words;
    meta->chapter_count = chapters;
    meta->updated_at = core::utc_now_rfc3339();
    (void)store::write_book_meta(book_id, *meta);
  }
  guard.unlock();
  shell::emit_text_event(shell, "book-dir-changed", book_id);
  return {};
}

}  // namespace library
