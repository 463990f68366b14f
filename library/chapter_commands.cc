#include "library/chapter_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include <fmt/format.h>

#include "core/files.h"
#include "core/ids.h"
#include "core/parallel_for.h"
#include "core/time_stamp.h"
#include "core/word_count.h"
#include "library/book_commands.h"
#include "library/prepared_catalog.h"
#include "library/reorder.h"
#include "core/text_space.h"
#include "safety/chapter_change_settle.h"
#include "safety/chapter_versions.h"
#include "store/book_files.h"
#include "store/book_lock.h"
#include "store/chapter_change.h"
#include "store/front_records.h"
#include "store/paths.h"
#include "store/volume_removal_note.h"

namespace library {

namespace fs = std::filesystem;
using store::CatalogChapter;
using store::CatalogVolume;

namespace {

using store::kDefaultVolumeId;

template <class Volumes>
auto find_entry(Volumes& volumes, std::string_view id) -> decltype(&volumes.front().chapters.front()) {
  for (auto& v : volumes) {
    for (auto& c : v.chapters) {
      if (c.id == id) return &c;
    }
  }
  return nullptr;
}

// Field changes of an update, applied to the entry in memory.
void apply_update(CatalogChapter& entry, UpdateChapterRequest& data, const std::string& now) {
  if (data.title) entry.title = std::move(*data.title);
  if (data.status) entry.status = std::move(*data.status);
  if (data.note) {
    if (core::is_blank(*data.note)) {
      entry.note.reset();
    } else {
      entry.note = std::move(*data.note);
    }
  }
  if (data.target_words) {
    if (*data.target_words > 0) {
      entry.target_words = *data.target_words;
    } else {
      entry.target_words.reset();
    }
  }
  if (data.sort_order) entry.sort_order = *data.sort_order;
  entry.updated_at = now;
}

}  // namespace

std::string chapter_in_several_books(std::string_view chapter_id, size_t books) {
  return fmt::format("章节 {} 同时存在于 {} 本书中，请指定所属书籍 (bookId)", chapter_id, books);
}

core::Result<std::string> find_chapter_book(std::string_view chapter_id, const std::optional<std::string>& book_id) {
  auto not_found = [&] { return core::fail(chapter_not_found(chapter_id)); };
  if (!core::is_plain_component(chapter_id)) return not_found();
  auto holds = [&](const store::Catalog& catalog) { return find_entry(catalog.volumes, chapter_id) != nullptr; };
  if (book_id) {
    auto catalog = store::read_catalog_shared(*book_id);
    if (!catalog) return core::fail(catalog.error());
    if (!holds(**catalog)) return not_found();
    return *book_id;
  }
  auto books = list_books();
  if (!books) return core::fail(books.error());
  // Every book is asked: an id found in two books (files adopted by the watcher are named by
  // their file) must never send an edit or a deletion to the wrong one.
  std::vector<std::string> found;
  for (const auto& book : *books) {
    auto catalog = store::read_catalog_shared(book.id);
    if (!catalog) return core::fail(catalog.error());
    if (holds(**catalog)) found.push_back(book.id);
  }
  if (found.empty()) return not_found();
  if (found.size() > 1)
    return core::fail(chapter_in_several_books(chapter_id, found.size()));
  return std::move(found.front());
}

core::Result<store::SharedCatalog> store_changed_catalog(std::string_view book_id, store::Catalog&& catalog,
                                                        bool noted, bool files_done) {
  auto shared = std::make_shared<const store::Catalog>(std::move(catalog));
  auto stored = store::write_catalog_shared(book_id, shared);
  if (!stored && !noted) return core::fail(stored.error());
  if (noted) safety::end_chapter_change(book_id, stored && files_done);
  return shared;
}

core::Result<store::SharedCatalog> remove_listed_chapter(std::string_view book_id, store::Catalog&& catalog,
                                                         std::string_view folder, std::string_view chapter_id) {
  // The file goes out of the rescan's sight first, under a temporary name that the next open
  // removes: a process killed before the catalog is written leaves a chapter without a file,
  // which that open drops, never a file that it would adopt back.
  fs::path file = store::chapter_file_path(book_id, folder, chapter_id);
  fs::path aside = file.parent_path() / core::temp_file_name();
  bool set_aside = false;
  struct stat file_status{};
  if (core::is_plain_component(book_id) && core::is_plain_component(folder) && core::is_plain_component(chapter_id) &&
      ::lstat(file.c_str(), &file_status) == 0) {
    if (::rename(file.c_str(), aside.c_str()) != 0) return core::fail(core::errno_text(errno));
    set_aside = true;
  }
  auto shared = std::make_shared<const store::Catalog>(std::move(catalog));
  if (auto st = store::write_catalog_shared(book_id, shared); !st) {
    if (set_aside) (void)::rename(aside.c_str(), file.c_str());
    return core::fail(st.error());
  }
  // The chapter is gone; a file left aside is removed at the next open.
  if (set_aside) (void)::unlink(aside.c_str());
  return shared;
}

CatalogChapter take_catalog_chapter(CatalogVolume& volume, size_t index) {
  CatalogChapter taken = std::move(volume.chapters[index]);
  volume.chapters.erase(volume.chapters.begin() + static_cast<std::ptrdiff_t>(index));
  return taken;
}

namespace {

// Chapter entries made side by side, this many at a time: they go into the answer and the next
// block reuses their memory. A block is large enough to be spread over the helper threads
// (core::parallel_for runs small loops inline).
constexpr size_t kReadBlock = 1024;

// Room in `out` for `more` bytes; a large answer grows in big steps.
void make_room(std::string& out, size_t more) {
  if (out.capacity() - out.size() >= more) return;
  core::reserve_large_text(out, std::max(out.size() + more, out.capacity() + out.capacity() / 2));
}

std::string unusable_entry(std::string_view book_id, const CatalogVolume& volume, const CatalogChapter& chapter) {
  return fmt::format("目录中的章节《{}》(卷 \"{}\"，章节 \"{}\") 的编号不能用作文件名，未能列出；请在 {} 中改正它的编号",
                     chapter.title, volume.id, chapter.id, store::catalog_path(book_id).string());
}

}  // namespace

core::Result<std::string> get_chapters(std::string book_id) {
  // Held so that a chapter moving between folders is never seen half-way.
  store::BookGuard guard = store::lock_book(book_id);
  auto shared = store::read_catalog_shared(book_id);
  if (!shared) return core::fail(shared.error());
  const store::Catalog* catalog = shared->get();
  std::vector<std::pair<const CatalogVolume*, const CatalogChapter*>> listed;
  std::vector<std::string> skipped;
  size_t estimate = 64;
  for (const auto& volume : catalog->volumes) {
    estimate += 256;
    for (const auto& chapter : volume.chapters) {
      // An id that is not one plain name (a hand edit) names no file of the book: the entry is
      // named for the author to mend, and the rest of the book is listed.
      if (!core::is_plain_component(volume.id) || !core::is_plain_component(chapter.id)) {
        skipped.push_back(unusable_entry(book_id, volume, chapter));
        continue;
      }
      listed.emplace_back(&volume, &chapter);
      // Generously: three bytes a counted character (most are Chinese) plus markup, line feeds
      // and the entry's other fields. Room never written costs no memory; growing copies all.
      estimate += 4 * static_cast<size_t>(std::max<int64_t>(chapter.word_count, 0)) + 1024;
    }
  }
  // The answer is written directly, without a JSON value holding every text a second time.
  // Each chapter's entry (its text read, checked and escaped) is made on the helper threads;
  // this thread only joins them, in catalog order.
  std::string out;
  core::reserve_large_text(out, estimate);
  out += "{\"chapters\":[";
  std::vector<core::Result<std::string>> entries;
  for (size_t first = 0; first < listed.size(); first += kReadBlock) {
    const size_t n = std::min(kReadBlock, listed.size() - first);
    entries.assign(n, std::string());
    core::parallel_for(n, [&](size_t i) {
      const auto& [volume, chapter] = listed[first + i];
      auto text = store::read_chapter_file(book_id, volume->id, chapter->id);
      if (!text) {
        entries[i] = core::fail(text.error());
        return;
      }
      std::string& entry = *entries[i];
      entry.reserve(text->size() + text->size() / 8 + 512);
      store::append_chapter_entry(entry, book_id, *chapter, chapter->volume_id, *text);
    });
    // The first file that cannot be read, in catalog order, is the one named.
    size_t bytes = 0;
    for (const auto& entry : entries) {
      if (!entry) return core::fail(entry.error());
      bytes += entry->size() + 1;
    }
    make_room(out, bytes);
    for (size_t i = 0; i < n; ++i) {
      if (first + i > 0) out += ',';
      out += *entries[i];
    }
  }
  out += "],\"volumes\":[";
  for (size_t v = 0; v < catalog->volumes.size(); ++v) {
    if (v > 0) out += ',';
    out += core::to_compact(store::volume_entry(book_id, catalog->volumes[v]));
  }
  out += ']';
  if (!skipped.empty()) {
    core::ojson named = core::ojson::array();
    for (auto& text : skipped) named.push_back(std::move(text));
    out += ",\"skipped\":";
    out += core::to_compact(named);
  }
  out += '}';
  return out;
}

std::string chapter_not_found(std::string_view chapter_id) { return fmt::format("Chapter not found: {}", chapter_id); }

std::string target_volume_missing(std::string_view volume_id) { return fmt::format("目标卷不存在: {}", volume_id); }

core::Result<core::ojson> create_chapter(CreateChapterRequest req) { return create_chapter_at(std::move(req), std::nullopt); }

core::Result<core::ojson> create_chapter_at(CreateChapterRequest req, std::optional<uint64_t> position) {
  // Each folder this save touches is flushed once, after the lock is let go, before it answers.
  core::FolderFlushes flushes;
  CatalogChapter entry;
  entry.id = core::new_uuid_v4();
  std::string now = core::utc_now_rfc3339();
  std::string content = req.content.value_or("");
  entry.word_count = core::count_words(content);
  entry.title = std::move(req.title);
  entry.volume_id = req.volume_id;
  entry.sort_order = req.sort_order.value_or(0);
  entry.status = "draft";
  entry.note = std::move(req.note);
  entry.target_words = req.target_words;
  entry.created_at = now;
  entry.updated_at = now;

  const std::string& book_id = req.book_id;
  store::BookGuard guard = store::lock_book(book_id);
  // Without its book.json the book's totals cannot be kept: refused before anything is written.
  if (auto meta = store::read_book_meta(book_id); !meta) return core::fail(meta.error());
  if (auto st = safety::settle_pending_chapter_change(book_id); !st) return core::fail(st.error());
  auto catalog = store::read_catalog(book_id);
  if (!catalog) return core::fail(catalog.error());
  CatalogVolume* volume = nullptr;
  if (req.volume_id) {
    volume = store::find_volume_by_id(catalog->volumes, *req.volume_id);
    if (!volume) return core::fail(target_volume_missing(*req.volume_id));
  } else {
    volume = &safety::volume_for_folder(*catalog, std::string(kDefaultVolumeId), now);  // "未分卷", made on demand
  }
  const std::string target = volume->id;
  if (position) {
    // Placed at an index: every list is numbered by its order again, so the numbers say where
    // each chapter stands.
    const size_t at = insert_at(volume->chapters, entry, *position);
    for (auto& v : catalog->volumes) number_by_order(v.chapters);
    entry.sort_order = volume->chapters[at].sort_order;
  } else {
    volume->chapters.push_back(entry);
  }

  // Noted first: a process killed after the file landed gets the entry with the title it was
  // given at the next open, instead of an adopted file titled by its first line.
  auto change = store::chapter_change_of(target, target, true, entry, content);
  if (auto st = store::note_chapter_change(book_id, change); !st) return core::fail(st.error());
  if (auto st = store::write_chapter_file(book_id, target, entry.id, content); !st) {
    if (!safety::chapter_change_landed(book_id, change)) {
      store::clear_chapter_change(book_id);
      return core::fail(st.error());
    }
  }
  if (auto stored = store_changed_catalog(book_id, std::move(*catalog), true))
    (void)store::refresh_book_stats(book_id, (*stored)->volumes);
  return store::chapter_entry(book_id, entry, entry.volume_id, std::move(content));
}

core::Result<core::ojson> update_chapter(std::string id, UpdateChapterRequest data, std::optional<std::string> given_book) {
  core::FolderFlushes flushes;
  // With the book named, the one catalog read below also tells whether it holds the chapter.
  std::string book_id;
  if (given_book) {
    if (!core::is_plain_component(id)) return core::fail(chapter_not_found(id));
    book_id = *given_book;
  } else {
    auto book = find_chapter_book(id, given_book);
    if (!book) return core::fail(book.error());
    book_id = std::move(*book);
  }
  store::BookGuard guard = store::lock_book(book_id);
  if (auto st = safety::settle_pending_chapter_change(book_id); !st) return core::fail(st.error());
  auto catalog = store::read_catalog(book_id);
  if (!catalog) return core::fail(catalog.error());
  std::string now = core::utc_now_rfc3339();

  auto& volumes = catalog->volumes;
  size_t current_index = volumes.size();
  size_t entry_index = 0;
  for (size_t v = 0; v < volumes.size() && current_index == volumes.size(); ++v) {
    for (size_t c = 0; c < volumes[v].chapters.size(); ++c) {
      if (volumes[v].chapters[c].id == id) {
        current_index = v;
        entry_index = c;
        break;
      }
    }
  }
  if (current_index == volumes.size() && given_book) return core::fail(chapter_not_found(id));
  if (current_index == volumes.size() || volumes[current_index].id.empty())
    return core::fail(fmt::format("章节所属卷不存在: {}", id));
  const std::string current = volumes[current_index].id;
  std::string target = current;

  if (data.volume_id) {
    target = data.volume_id->empty() ? std::string(kDefaultVolumeId) : *data.volume_id;
    // "未分卷" is made on demand, as a chapter created without a volume makes it.
    CatalogVolume* destination = target == kDefaultVolumeId ? &safety::volume_for_folder(*catalog, target, now)
                                                            : store::find_volume_by_id(volumes, target);
    if (!destination) return core::fail(target_volume_missing(target));
    CatalogChapter entry = take_catalog_chapter(volumes[current_index], entry_index);
    entry.volume_id = data.volume_id->empty() ? std::nullopt : data.volume_id;
    apply_update(entry, data, now);
    destination->chapters.push_back(std::move(entry));
  } else {
    apply_update(volumes[current_index].chapters[entry_index], data, now);
  }

  auto old_content = store::read_chapter_file(book_id, current, id);
  if (!old_content) return core::fail(old_content.error());
  int64_t old_count = core::count_words(*old_content);
  std::string new_content = data.content ? std::move(*data.content) : std::move(*old_content);
  int64_t new_count = core::count_words(new_content);
  CatalogChapter* entry = find_entry(volumes, id);
  entry->word_count = new_count;
  entry->updated_at = now;

  // A new text or a move takes several steps on disk: noted first, so that a process killed
  // half-way is finished (or undone) by the next rescan instead of leaving two copies or counts
  // that disagree with the files. Once the new text (or the moved file) is in place the change
  // is the author's: what fails after that is finished from the note, never answered as an error.
  const bool moving = target != current;
  const bool noted = data.content.has_value() || moving;
  auto change = store::chapter_change_of(current, target, data.volume_id.has_value(), *entry, std::nullopt);
  if (data.content) change.content_digest = store::content_digest(new_content);
  // The catalog and the totals are staged beside the file steps and placed after them.
  PreparedCatalog prepared(book_id, std::make_shared<const store::Catalog>(std::move(*catalog)),
                           store::WrittenChapter{target, id, new_count});
  bool files_done = true;
  if (noted) {
    if (auto st = store::note_chapter_change(book_id, change); !st) return core::fail(st.error());
    if (data.content && new_content != *old_content) {
      if (auto version = safety::create_chapter_version_of(book_id, id, "auto", *old_content); !version) {
        store::clear_chapter_change(book_id);  // nothing of the change was written
        return core::fail(version.error());
      }
    }
    auto placed = data.content ? store::write_chapter_file(book_id, target, id, new_content)
                               : store::move_chapter_file(book_id, current, target, id);
    if (!placed && !safety::chapter_change_landed(book_id, change)) {
      store::clear_chapter_change(book_id);
      return core::fail(placed.error());
    }
    // The old copy of a moved chapter; one that stays is removed when the note is settled.
    if (data.content && moving) files_done = store::remove_chapter_file(book_id, current, id).has_value();
  }

  auto stored = prepared.store(noted, files_done);
  if (!stored) return core::fail(stored.error());
  const CatalogChapter* updated = find_entry((*stored)->volumes, id);
  if (!updated) return core::fail(fmt::format("Chapter not found after update: {}", id));

  core::ojson answer = core::ojson::object();
  answer["chapter"] = store::chapter_entry(book_id, *updated, updated->volume_id, std::move(new_content));
  answer["wordDelta"] = new_count - old_count;
  return answer;
}

core::Status delete_chapter(std::string id, std::optional<std::string> given_book) {
  core::FolderFlushes flushes;
  auto book = find_chapter_book(id, given_book);
  if (!book) return core::fail(book.error());
  const std::string& book_id = *book;
  store::BookGuard guard = store::lock_book(book_id);
  if (auto st = safety::settle_pending_chapter_change(book_id); !st) return core::fail(st.error());
  auto catalog = store::read_catalog(book_id);
  if (!catalog) return core::fail(catalog.error());
  std::string folder(kDefaultVolumeId);
  bool located = false;
  for (const auto& volume : catalog->volumes) {
    for (const auto& chapter : volume.chapters) {
      if (chapter.id == id) {
        folder = volume.id;
        located = true;
        break;
      }
    }
    if (located) break;
  }
  if (auto version = safety::create_chapter_version(book_id, id, "delete"); !version)
    return core::fail(version.error());
  for (auto& volume : catalog->volumes) {
    std::erase_if(volume.chapters, [&](const CatalogChapter& c) { return c.id == id; });
  }
  auto stored = remove_listed_chapter(book_id, std::move(*catalog), folder, id);
  if (!stored) return core::fail(stored.error());
  (void)store::refresh_book_stats(book_id, (*stored)->volumes);  // else compared at the next open
  return {};
}

core::Status reorder_chapters(std::string book_id, std::vector<std::string> ids) {
  // A book without its book.json is no book: writing its catalog would make a folder of one.
  if (auto st = store::check_book_exists(book_id); !st) return st;
  store::BookGuard guard = store::lock_book(book_id);
  // A pending change settled later would put its chapter back where it meant to.
  if (auto st = safety::settle_pending_chapter_change(book_id); !st) return core::fail(st.error());
  auto catalog = store::read_catalog(book_id);
  if (!catalog) return core::fail(catalog.error());
  std::unordered_set<std::string_view> known;
  for (const auto& v : catalog->volumes) {
    for (const auto& c : v.chapters) known.insert(c.id);
  }
  for (const auto& id : ids) {
    if (!known.contains(id)) return core::fail(fmt::format("章节不存在，无法排序: {}", id));
  }
  for (auto& volume : catalog->volumes) reorder_by_ids(volume.chapters, ids);
  return store::write_catalog(book_id, *catalog);
}

}  // namespace library
