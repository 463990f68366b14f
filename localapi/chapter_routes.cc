#include "localapi/chapter_routes.h"

#include <algorithm>
#include <expected>
#include <optional>

#include "core/files.h"
#include "core/ids.h"
#include "core/time_stamp.h"
#include "core/word_count.h"
#include "library/chapter_commands.h"
#include "safety/chapter_change_settle.h"
#include "safety/chapter_versions.h"
#include "store/book_files.h"
#include "store/book_lock.h"
#include "store/chapter_change.h"
#include "store/paths.h"
#include "localapi/body.h"
#include "localapi/lookup.h"
#include "localapi/reply.h"
#include "localapi/route_ids.h"

namespace localapi {

namespace {

using store::CatalogChapter;
using store::CatalogVolume;

ApiReply storage_error(const std::string& text) { return api_error_response(text, 500); }

void renumber_chapters(std::vector<CatalogVolume>& volumes) {
  for (auto& v : volumes)
    for (size_t i = 0; i < v.chapters.size(); ++i) v.chapters[i].sort_order = static_cast<int64_t>(i);
}

CatalogChapter* find_chapter(std::vector<CatalogVolume>& volumes, std::string_view id) {
  for (auto& v : volumes)
    for (auto& ch : v.chapters)
      if (ch.id == id) return &ch;
  return nullptr;
}

// Takes the first entry with the id out of its volume's list.
std::optional<CatalogChapter> take_chapter(std::vector<CatalogVolume>& volumes, std::string_view id) {
  for (auto& v : volumes) {
    auto it = std::find_if(v.chapters.begin(), v.chapters.end(), [&](const CatalogChapter& c) { return c.id == id; });
    if (it == v.chapters.end()) continue;
    CatalogChapter taken = std::move(*it);
    v.chapters.erase(it);
    return taken;
  }
  return std::nullopt;
}

// Keeps a version of the chapter's text on disk before it is replaced by `replacement` (kind
// "auto", only when the text changes) or deleted, as the chapter commands do; the caller holds
// the book's lock. A chapter without a file has nothing to keep. A file that cannot be read,
// or a version that cannot be kept, stops the route before anything is written.
std::optional<ApiReply> keep_version(std::string_view book, std::string_view volume, std::string_view chapter,
                                     std::string_view kind, const std::string* replacement) {
  if (!core::path_status_readable(store::chapter_file_path(book, volume, chapter))) return std::nullopt;
  auto text = store::read_chapter_file(book, volume, chapter);
  if (!text) return storage_error(text.error());
  if (replacement && *replacement == *text) return std::nullopt;
  if (auto version = safety::create_chapter_version_of(book, chapter, kind, *text); !version)
    return storage_error(version.error());
  return std::nullopt;
}

}  // namespace

ApiReply create_api_chapter(const ApiRequest& request) {
  auto body = decode_body<CreateChapterReq>(request);
  if (!body) return body.error();
  auto book = query_book(request);
  if (!book) return book.error();
  if (!core::is_plain_component(body->volume_id)) return api_error_response("Invalid volume_id", 400);

  store::BookGuard guard = store::lock_book(*book);
  if (auto st = safety::settle_pending_chapter_change(*book); !st) return storage_error(st.error());
  auto catalog = store::read_catalog(*book);
  if (!catalog) return storage_error(catalog.error());
  auto* volume = store::find_volume_by_id(catalog->volumes, body->volume_id);
  if (!volume) return api_error_response("Volume not found", 404);

  std::string id = core::new_uuid_v4();
  std::string now = core::utc_now_rfc3339();
  std::string content = body->content.value_or("");
  int64_t words = core::count_words(content);
  CatalogChapter entry;
  entry.id = id;
  entry.title = body->title;
  entry.volume_id = body->volume_id;
  entry.status = "draft";
  entry.word_count = words;
  entry.created_at = now;
  entry.updated_at = now;
  size_t count = volume->chapters.size();
  size_t at = body->position ? static_cast<size_t>(std::min<uint64_t>(*body->position, count)) : count;
  volume->chapters.insert(volume->chapters.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
  renumber_chapters(catalog->volumes);

  // Noted as the chapter command does: a process killed after the file landed gets the entry
  // with its title at the next open, never an adopted file titled by its first line.
  auto change = store::chapter_change_of(body->volume_id, body->volume_id, false, *find_chapter(catalog->volumes, id),
                                         content);
  if (auto st = store::note_chapter_change(*book, change); !st) return storage_error(st.error());
  if (auto st = store::write_chapter_file(*book, body->volume_id, id, content);
      !st && !safety::chapter_change_landed(*book, change)) {
    store::clear_chapter_change(*book);
    return storage_error(st.error());
  }
  if (auto stored = library::store_changed_catalog(*book, std::move(*catalog), true))
    refresh_book_meta(*book, (*stored)->volumes);

  core::ojson data = core::ojson::object();
  data["id"] = id;
  data["title"] = body->title;
  data["volume_id"] = body->volume_id;
  data["word_count"] = words;
  return api_data_response(std::move(data), "章节已创建");
}

ApiReply update_api_chapter(const ApiRequest& request) {
  auto id = path_chapter(request);
  if (!id) return id.error();
  auto body = decode_body<UpdateChapterReq>(request);
  if (!body) return body.error();
  if (body->volume_id && !body->volume_id->empty() && !core::is_plain_component(*body->volume_id))
    return api_error_response("Invalid volume_id", 400);
  auto book = item_book(request, CatalogItem::chapter, *id);
  if (!book) return book.error();

  store::BookGuard guard = store::lock_book(*book);
  if (auto st = safety::settle_pending_chapter_change(*book); !st) return storage_error(st.error());
  auto catalog = store::read_catalog(*book);
  if (!catalog) return storage_error(catalog.error());
  auto& volumes = catalog->volumes;
  std::string now = core::utc_now_rfc3339();
  std::string current = holding_volume_id(volumes, *id);
  auto* entry = find_chapter(volumes, *id);
  if (!entry) return api_error_response("Chapter not found", 404);

  std::string target = current;
  if (body->title) entry->title = *body->title;
  if (body->volume_id) {
    entry->volume_id = *body->volume_id;
    target = body->volume_id->empty() ? "default" : *body->volume_id;
  }
  if (body->status) entry->status = *body->status;
  entry->updated_at = now;

  if (target != current) {
    CatalogChapter moved = *take_chapter(volumes, *id);
    if (target != "default" && store::find_volume_by_id(volumes, target)) {
      moved.volume_id = target;
      store::find_volume_by_id(volumes, target)->chapters.push_back(std::move(moved));
    } else {
      target = "default";
      moved.volume_id.reset();
      if (auto* fallback = store::find_volume_by_id(volumes, "default")) {
        fallback->chapters.push_back(std::move(moved));
      } else {
        CatalogVolume created;
        created.id = "default";
        created.title = "未分卷";
        created.sort_order = 0;
        created.created_at = now;
        created.chapters.push_back(std::move(moved));
        volumes.push_back(std::move(created));
      }
    }
  }

  // A new text or a move takes several steps on disk: noted first, as the chapter command does,
  // so that the next rescan finishes or undoes a change that a killed process cut off.
  const bool noted = body->content.has_value() || target != current;
  if (body->content) find_chapter(volumes, *id)->word_count = core::count_words(*body->content);
  store::ChapterChange change;
  bool files_done = true;
  if (noted) {
    change = store::chapter_change_of(current, target, target != current, *find_chapter(volumes, *id), body->content);
    if (auto st = store::note_chapter_change(*book, change); !st) return storage_error(st.error());
  }
  if (body->content) {
    if (auto refused = keep_version(*book, current, *id, "auto", &*body->content)) {
      store::clear_chapter_change(*book);  // nothing of the change was written
      return std::move(*refused);
    }
  }
  if (noted) {
    // Once the new text (or the moved file) is in place the change stands: what fails after it
    // is finished from the note.
    auto placed = body->content ? store::write_chapter_file(*book, target, *id, *body->content)
                                : store::move_chapter_file(*book, current, target, *id);
    if (!placed && !safety::chapter_change_landed(*book, change)) {
      store::clear_chapter_change(*book);
      return storage_error(placed.error());
    }
    if (body->content && target != current)
      files_done = store::remove_chapter_file(*book, current, *id).has_value();
  }
  auto stored = library::store_changed_catalog(*book, std::move(*catalog), noted, files_done);
  if (!stored) return storage_error(stored.error());
  refresh_book_meta(*book, (*stored)->volumes);
  return api_message_response("章节已更新");
}

ApiReply delete_api_chapter(const ApiRequest& request) {
  auto id = path_chapter(request);
  if (!id) return id.error();
  auto book = item_book(request, CatalogItem::chapter, *id);
  if (!book) return book.error();

  store::BookGuard guard = store::lock_book(*book);
  if (auto st = safety::settle_pending_chapter_change(*book); !st) return storage_error(st.error());
  auto catalog = store::read_catalog(*book);
  if (!catalog) return storage_error(catalog.error());
  if (!find_chapter(catalog->volumes, *id)) return api_error_response("Chapter not found", 404);
  std::string holder = holding_volume_id(catalog->volumes, *id);
  if (auto refused = keep_version(*book, holder, *id, "delete", nullptr)) return std::move(*refused);
  for (auto& v : catalog->volumes)
    std::erase_if(v.chapters, [&](const CatalogChapter& c) { return c.id == *id; });
  auto stored = library::remove_listed_chapter(*book, std::move(*catalog), holder, *id);
  if (!stored) return storage_error(stored.error());
  refresh_book_meta(*book, (*stored)->volumes);
  return api_message_response("章节已删除");
}

}  // namespace localapi
