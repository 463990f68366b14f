#include "library/volume_commands.h"

#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include <fmt/format.h>

#include "core/files.h"
#include "core/ids.h"
#include "core/time_stamp.h"
#include "core/word_count.h"
#include "library/book_commands.h"
#include "library/reorder.h"
#include "library/volume_removal.h"
#include "safety/chapter_change_settle.h"
#include "store/book_files.h"
#include "store/book_lock.h"
#include "store/front_records.h"
#include "store/paths.h"

namespace library {

namespace fs = std::filesystem;

namespace {

core::Result<std::string> resolve_book(std::string_view volume_id, std::optional<std::string> book_id) {
  if (book_id) return std::move(*book_id);
  return find_volume_book(volume_id);
}

std::string join_titles(const std::vector<std::string>& titles) {
  std::string out;
  for (size_t i = 0; i < titles.size(); ++i) {
    if (i) out += "、";
    out += titles[i];
  }
  return out;
}


// The rest of delete_volume when removed entries held chapters: they join the default volume
// (made when missing) and their files move to its folder. Noted first, so that the next open
// finishes what a killed process left; a failure before the catalog is written puts the moved
// files back, and once it is written the deletion stands.
core::Status delete_volume_keeping(const std::string& book, const std::string& id, store::Catalog catalog,
                                   const std::vector<std::string>& kept) {
  const bool into_own_folder = id == kDefaultVolumeId;
  if (!into_own_folder) {
    for (const auto& chapter_id : kept) {
      if (!core::is_plain_component(chapter_id)) continue;  // names no file of the book; nothing to move
      fs::path target = store::chapter_file_path(book, kDefaultVolumeId, chapter_id);
      if (core::path_status_readable(target) || fs::is_symlink(target))
        return core::fail(fmt::format("无法移入默认卷，已有同名章节文件: {}", target.string()));
    }
  }
  if (auto st = note_volume_removal(book, id); !st) return st;
  std::vector<std::string> moved;
  auto undo = [&](core::Status failed) {
    bool back = true;
    for (const auto& chapter_id : moved) {
      if (!store::move_chapter_file(book, kDefaultVolumeId, id, chapter_id)) back = false;
    }
    // A file that would not go back leaves the note: the next open finishes the deletion.
    if (back) clear_volume_removal(book);
    return failed;
  };
  if (!into_own_folder) {
    for (const auto& chapter_id : kept) {
      if (auto st = store::move_chapter_file(book, id, kDefaultVolumeId, chapter_id); !st) return undo(st);
      moved.push_back(chapter_id);
    }
  }
  if (auto st = store::write_catalog(book, catalog); !st) return undo(st);
  remove_volume_folder(book, id);
  (void)store::refresh_book_stats(book, catalog.volumes);
  clear_volume_removal(book);
  return {};
}

core::Status delete_volume_with(std::string id, std::optional<std::string> book_id, bool keep_chapters);

}  // namespace

std::string volume_not_found(std::string_view id) { return fmt::format("Volume not found: {}", id); }

core::Result<std::string> find_volume_book(std::string_view volume_id) {
  auto books = list_books();
  if (!books) return core::fail(books.error());
  for (const auto& book : *books) {
    auto catalog = store::read_catalog(book.id);
    if (!catalog) return core::fail(catalog.error());
    for (const auto& volume : catalog->volumes) {
      if (volume.id == volume_id) return book.id;
    }
  }
  return core::fail(volume_not_found(volume_id));
}

void remove_catalog_volume(std::vector<store::CatalogVolume>& volumes, std::string_view volume_id) {
  std::erase_if(volumes, [&](const store::CatalogVolume& v) { return v.id == volume_id; });
}

core::Result<core::ojson> create_volume(CreateVolumeRequest req) { return create_volume_at(std::move(req), std::nullopt); }

core::Result<core::ojson> create_volume_at(CreateVolumeRequest req, std::optional<uint64_t> position) {
  if (auto st = store::check_book_exists(req.book_id); !st) return core::fail(st.error());
  store::CatalogVolume volume;
  volume.id = core::new_uuid_v4();
  volume.created_at = core::utc_now_rfc3339();
  volume.title = std::move(req.title);
  volume.sort_order = req.sort_order.value_or(0);
  store::BookGuard guard = store::lock_book(req.book_id);
  auto catalog = store::read_catalog(req.book_id);
  if (!catalog) return core::fail(catalog.error());
  auto& volumes = catalog->volumes;
  if (position) {
    // Placed at an index: the volumes are numbered by their order again.
    const size_t at = insert_at(volumes, volume, *position);
    number_by_order(volumes);
    volume.sort_order = volumes[at].sort_order;
  } else {
    volumes.push_back(volume);
  }
  if (auto st = store::write_catalog(req.book_id, *catalog); !st) return core::fail(st.error());
  return store::volume_entry(req.book_id, volume);
}

core::Status update_volume(std::string id, UpdateVolumeRequest data, std::optional<std::string> book_id) {
  auto book = resolve_book(id, std::move(book_id));
  if (!book) return core::fail(book.error());
  store::BookGuard guard = store::lock_book(*book);
  auto catalog = store::read_catalog(*book);
  if (!catalog) return core::fail(catalog.error());
  store::CatalogVolume* volume = store::find_volume_by_id(catalog->volumes, id);
  if (!volume) return core::fail(volume_not_found(id));
  if (data.title) volume->title = std::move(*data.title);
  if (data.sort_order) volume->sort_order = *data.sort_order;
  return store::write_catalog(*book, *catalog);
}

core::Status delete_volume(std::string id, std::optional<std::string> book_id) {
  return delete_volume_with(std::move(id), std::move(book_id), false);
}

core::Status delete_volume_keeping_chapters(std::string id, std::optional<std::string> book_id) {
  return delete_volume_with(std::move(id), std::move(book_id), true);
}

namespace {

core::Status delete_volume_with(std::string id, std::optional<std::string> book_id, bool keep_chapters) {
  auto book = resolve_book(id, std::move(book_id));
  if (!book) return core::fail(book.error());
  store::BookGuard guard = store::lock_book(*book);
  if (auto st = safety::settle_pending_chapter_change(*book); !st) return core::fail(st.error());
  auto catalog = store::read_catalog(*book);
  if (!catalog) return core::fail(catalog.error());
  store::CatalogVolume* volume = store::find_volume_by_id(catalog->volumes, id);
  if (!volume) return core::fail(volume_not_found(id));

  if (!volume->chapters.empty() && !keep_chapters) {
    std::vector<std::string> with_content;
    std::vector<std::string> all;
    for (const auto& chapter : volume->chapters) {
      auto text = store::read_chapter_file(*book, volume->id, chapter.id);
      if (!text) return core::fail(text.error());
      if (core::count_words(*text) > 0) with_content.push_back(chapter.title);
      all.push_back(chapter.title);
    }
    if (!with_content.empty())
      return core::fail(
          fmt::format("该卷下有 {} 个章节有内容，无法删除: {}", with_content.size(), join_titles(with_content)));
    return core::fail(fmt::format("该卷下有 {} 个空章节。删除分卷前必须由用户明确移动这些章节或删除这些章节: {}",
                                  all.size(), join_titles(all)));
  }

  // Chapters that stay (asked for, or under an entry of the id that a hand-edited catalog lists
  // again further down) move to the default volume, files and all, instead of being lost.
  std::vector<std::string> kept = move_entries_to_default(*catalog, id);
  if (!kept.empty()) return delete_volume_keeping(*book, id, std::move(*catalog), kept);
  // The catalog first: once it is written the volume is gone, and a folder that could not be
  // removed holds no chapter the catalog lists.
  if (auto st = store::write_catalog(*book, *catalog); !st) return core::fail(st.error());
  remove_volume_folder(*book, id);
  (void)store::refresh_book_stats(*book, catalog->volumes);
  return {};
}

}  // namespace

core::Status reorder_volumes(std::string book_id, std::vector<std::string> ids) {
  // A book without its book.json is no book: writing its catalog would make a folder of one.
  if (auto st = store::check_book_exists(book_id); !st) return st;
  store::BookGuard guard = store::lock_book(book_id);
  auto catalog = store::read_catalog(book_id);
  if (!catalog) return core::fail(catalog.error());
  std::unordered_set<std::string_view> known;
  for (const auto& v : catalog->volumes) known.insert(v.id);
  for (const auto& id : ids) {
    if (!known.contains(id)) return core::fail(fmt::format("卷不存在，无法排序: {}", id));
  }
  reorder_by_ids(catalog->volumes, ids);
  return store::write_catalog(book_id, *catalog);
}

}  // namespace library
