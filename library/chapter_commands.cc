#include "library/chapter_commands.h"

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
#include "library/reorder.h"
#include "core/text_space.h"
#include "safety/chapter_versions.h"
#include "store/book_files.h"
#include "store/book_lock.h"
#include "store/chapter_change.h"
#include "store/front_records.h"
#include "store/paths.h"

namespace library {

namespace fs = std::filesystem;
using store::CatalogChapter;
using store::CatalogVolume;

namespace {

constexpr std::string_view kDefaultVolume = "default";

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
  auto not_found = [&] { return core::fail(fmt::format("Chapter not found: {}", chapter_id)); };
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

CatalogChapter take_catalog_chapter(CatalogVolume& volume, size_t index) {
  CatalogChapter taken = std::move(volume.chapters[index]);
  volume.chapters.erase(volume.chapters.begin() + static_cast<std::ptrdiff_t>(index));
  return taken;
}

namespace {

// Chapter files read side by side, this many at a time: their texts go into the answer and the
// next block reuses their memory.
constexpr size_t kReadBlock = 128;

// Room in `out` for `more` bytes; a large answer grows in big steps.
void make_room(std::string& out, size_t more) {
  if (out.capacity() - out.size() >= more) return;
  core::reserve_large_text(out, std::max(out.size() + more, out.capacity() + out.capacity() / 2));
}

}  // namespace

core::Result<std::string> get_chapters(std::string book_id) {
  // Held so that a chapter moving between folders is never seen half-way.
  store::BookGuard guard = store::lock_book(book_id);
  auto shared = store::read_catalog_shared(book_id);
  if (!shared) return core::fail(shared.error());
  const store::Catalog* catalog = shared->get();
  std::vector<std::pair<const CatalogVolume*, const CatalogChapter*>> listed;
  size_t estimate = 64;
  for (const auto& volume : catalog->volumes) {
    estimate += 256;
    for (const auto& chapter : volume.chapters) {
      listed.emplace_back(&volume, &chapter);
      // Generously: three bytes a counted character (most are Chinese) plus markup, line feeds
      // and the entry's other fields. Room never written costs no memory; growing copies all.
      estimate += 4 * static_cast<size_t>(std::max<int64_t>(chapter.word_count, 0)) + 1024;
    }
  }
  // The answer is written directly, without a JSON value holding every text a second time.
  std::string out;
  core::reserve_large_text(out, estimate);
  out += "{\"chapters\":[";
  std::vector<core::Result<std::string>> texts;
  for (size_t first = 0; first < listed.size(); first += kReadBlock) {
    const size_t n = std::min(kReadBlock, listed.size() - first);
    texts.assign(n, std::string());
    core::parallel_for(n, [&](size_t i) {
      texts[i] = store::read_chapter_file(book_id, listed[first + i].first->id, listed[first + i].second->id);
    });
    // The first file that cannot be read, in catalog order, is the one named.
    size_t bytes = 0;
    for (const auto& text : texts) {
      if (!text) return core::fail(text.error());
      bytes += text->size() + text->size() / 8 + 512;
    }
    make_room(out, bytes);
    for (size_t i = 0; i < n; ++i) {
      if (first + i > 0) out += ',';
      const CatalogChapter& chapter = *listed[first + i].second;
      store::append_chapter_entry(out, book_id, chapter, chapter.volume_id, *texts[i]);
    }
  }
  out += "],\"volumes\":[";
  for (size_t v = 0; v < catalog->volumes.size(); ++v) {
    if (v > 0) out += ',';
    out += core::to_compact(store::volume_entry(book_id, catalog->volumes[v]));
  }
  out += "]}";
  return out;
}

core::Result<core::ojson> create_chapter(CreateChapterRequest req) {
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
  auto catalog = store::read_catalog(book_id);
  if (!catalog) return core::fail(catalog.error());
  std::string target = req.volume_id ? *req.volume_id : std::string(kDefaultVolume);
  CatalogVolume* volume = store::find_volume_by_id(catalog->volumes, target);
  if (!volume) {
    if (req.volume_id) return core::fail(fmt::format("目标卷不存在: {}", *req.volume_id));
    catalog->volumes.push_back(CatalogVolume{std::string(kDefaultVolume), "未分卷", 0, now, {}});
    volume = &catalog->volumes.back();
  }
  volume->chapters.push_back(entry);

  if (auto st = store::write_chapter_file(book_id, target, entry.id, content); !st) return core::fail(st.error());
  if (auto st = store::write_catalog(book_id, *catalog); !st) {
    if (auto removed = store::remove_chapter_file(book_id, target, entry.id); !removed)
      return core::fail(fmt::format("保存目录失败: {}; 清理已写入章节文件也失败: {}", st.error(), removed.error()));
    return core::fail(st.error());
  }
  if (auto st = store::refresh_book_stats(book_id, catalog->volumes); !st) return core::fail(st.error());
  return store::chapter_entry(book_id, entry, entry.volume_id, std::move(content));
}

core::Result<core::ojson> update_chapter(std::string id, UpdateChapterRequest data, std::optional<std::string> given_book) {
  // With the book named, the one catalog read below also tells whether it holds the chapter.
  std::string book_id;
  if (given_book) {
    if (!core::is_plain_component(id)) return core::fail(fmt::format("Chapter not found: {}", id));
    book_id = *given_book;
  } else {
    auto book = find_chapter_book(id, given_book);
    if (!book) return core::fail(book.error());
    book_id = std::move(*book);
  }
  store::BookGuard guard = store::lock_book(book_id);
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
  if (current_index == volumes.size() && given_book) return core::fail(fmt::format("Chapter not found: {}", id));
  if (current_index == volumes.size() || volumes[current_index].id.empty())
    return core::fail(fmt::format("章节所属卷不存在: {}", id));
  const std::string current = volumes[current_index].id;
  std::string target = current;

  if (data.volume_id) {
    target = data.volume_id->empty() ? std::string(kDefaultVolume) : *data.volume_id;
    CatalogVolume* destination = store::find_volume_by_id(volumes, target);
    if (!destination) return core::fail(fmt::format("目标卷不存在: {}", target));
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

  // A new text or a move takes several steps on disk: noted first, so that a process killed
  // half-way is finished (or undone) by the next rescan instead of leaving two copies or counts
  // that disagree with the files.
  const bool moving = target != current;
  const bool noted = data.content.has_value() || moving;
  if (noted) {
    CatalogChapter* entry = find_entry(volumes, id);
    entry->word_count = data.content ? core::count_words(*data.content) : old_count;
    entry->updated_at = now;
    auto change = store::chapter_change_of(current, target, data.volume_id.has_value(), *entry, data.content);
    if (auto st = store::note_chapter_change(book_id, change); !st) return core::fail(st.error());
  }

  std::string new_content;
  if (data.content) {
    if (*data.content != *old_content) {
      if (auto version = safety::create_chapter_version_of(book_id, id, "auto", *old_content); !version) {
        store::clear_chapter_change(book_id);  // nothing of the change was written
        return core::fail(version.error());
      }
    }
    if (auto st = store::write_chapter_file(book_id, target, id, *data.content); !st) return core::fail(st.error());
    if (moving) {
      if (auto st = store::remove_chapter_file(book_id, current, id); !st) return core::fail(st.error());
    }
    new_content = std::move(*data.content);
  } else {
    if (moving) {
      if (auto st = store::move_chapter_file(book_id, current, target, id); !st) return core::fail(st.error());
    }
    auto text = store::read_chapter_file(book_id, target, id);
    if (!text) return core::fail(text.error());
    new_content = std::move(*text);
  }

  int64_t new_count = core::count_words(new_content);
  if (CatalogChapter* entry = find_entry(volumes, id)) {
    entry->word_count = new_count;
    entry->updated_at = now;
  }
  auto stored = store::write_catalog_kept(book_id, std::move(*catalog));
  if (!stored) return core::fail(stored.error());
  const std::vector<CatalogVolume>& kept = (*stored)->volumes;
  if (auto st = store::refresh_book_stats(book_id, kept); !st) return core::fail(st.error());
  if (noted) store::clear_chapter_change(book_id);
  const CatalogChapter* updated = find_entry(kept, id);
  if (!updated) return core::fail(fmt::format("Chapter not found after update: {}", id));

  core::ojson answer = core::ojson::object();
  answer["chapter"] = store::chapter_entry(book_id, *updated, updated->volume_id, std::move(new_content));
  answer["wordDelta"] = new_count - old_count;
  return answer;
}

core::Status delete_chapter(std::string id, std::optional<std::string> given_book) {
  auto book = find_chapter_book(id, given_book);
  if (!book) return core::fail(book.error());
  const std::string& book_id = *book;
  store::BookGuard guard = store::lock_book(book_id);
  auto catalog = store::read_catalog(book_id);
  if (!catalog) return core::fail(catalog.error());
  std::string folder(kDefaultVolume);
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
  if (auto st = store::write_catalog(book_id, *catalog); !st) return core::fail(st.error());
  if (auto st = store::remove_chapter_file(book_id, folder, id); !st) return core::fail(st.error());
  return store::refresh_book_stats(book_id, catalog->volumes);
}

core::Status reorder_chapters(std::string book_id, std::vector<std::string> ids) {
  store::BookGuard guard = store::lock_book(book_id);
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
