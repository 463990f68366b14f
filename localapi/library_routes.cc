#include "localapi/library_routes.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/ids.h"
#include "core/time_stamp.h"
#include "library/book_commands.h"
#include "store/book_files.h"
#include "store/book_lock.h"
#include "localapi/body.h"
#include "localapi/lookup.h"
#include "localapi/reply.h"
#include "localapi/route_ids.h"

namespace localapi {

namespace {

ApiReply storage_error(const std::string& text) { return api_error_response(text, 500); }

void renumber(std::vector<store::CatalogVolume>& volumes) {
  for (size_t i = 0; i < volumes.size(); ++i) volumes[i].sort_order = static_cast<int64_t>(i);
}

// A chapter item of GET /api/chapters: keys in ascending byte order.
core::ojson chapter_item(std::string_view book_id, const store::CatalogChapter& ch, std::string content) {
  core::ojson item = core::ojson::object();
  item["bookId"] = std::string(book_id);
  item["content"] = std::move(content);
  item["createdAt"] = ch.created_at;
  item["id"] = ch.id;
  item["sortOrder"] = ch.sort_order;
  item["status"] = ch.status;
  item["title"] = ch.title;
  item["updatedAt"] = ch.updated_at;
  item["volumeId"] = core::or_null(ch.volume_id);
  item["wordCount"] = ch.word_count;
  return item;
}

struct Move {
  std::string chapter_id;
};

// Puts back the files already moved when a later step fails, so every catalog entry keeps
// finding its file.
void undo_moves(std::string_view book_id, std::string_view from, std::string_view to, const std::vector<Move>& done) {
  for (const auto& m : done) (void)store::move_chapter_file(book_id, to, from, m.chapter_id);
}

}  // namespace

ApiReply list_api_books(const ApiRequest&, BookListCache& cache) {
  auto listing = cache.list();
  if (!listing) return storage_error(listing.error());
  if (!*listing->body) {
    core::ojson data = core::ojson::array();
    for (const auto* meta : listing->books) data.push_back(store::to_ojson(*meta));
    *listing->body = std::make_shared<const std::string>(
        api_data_response(std::move(data), fmt::format("Found {} books", listing->books.size())).body);
  }
  ApiReply reply;
  reply.shared_body = *listing->body;  // sent as kept, not copied per request
  return reply;
}

ApiReply get_api_book(const ApiRequest& request) {
  auto id = checked_id(path_id_segment(request.target), "Missing book_id", "Invalid book_id");
  if (!id) return id.error();
  auto meta = store::read_book_meta(*id);
  if (!meta) return storage_error(meta.error());
  return api_data_response(store::to_ojson(*meta), fmt::format("Loaded book {}", *id));
}

ApiReply list_api_volumes(const ApiRequest& request) {
  auto book = query_book(request);
  if (!book) return book.error();
  auto catalog = store::read_catalog(*book);
  if (!catalog) return storage_error(catalog.error());
  core::ojson data = core::ojson::array();
  for (const auto& v : catalog->volumes) data.push_back(store::to_ojson(v));
  return api_data_response(std::move(data), fmt::format("Found {} volumes", catalog->volumes.size()));
}

ApiReply list_api_chapters(const ApiRequest& request) {
  auto book = query_book(request);
  if (!book) return book.error();
  // Held so that a chapter moving between folders is never seen half-way.
  store::BookGuard guard = store::lock_book(*book);
  auto catalog = store::read_catalog(*book);
  if (!catalog) return storage_error(catalog.error());
  core::ojson data = core::ojson::array();
  for (const auto& v : catalog->volumes)
    for (const auto& ch : v.chapters) data.push_back(chapter_item(*book, ch, read_chapter_text(*book, v.id, ch.id)));
  size_t count = data.size();
  return api_data_response(std::move(data), fmt::format("Found {} chapters", count));
}

ApiReply create_api_volume(const ApiRequest& request) {
  auto body = decode_body<CreateVolumeReq>(request);
  if (!body) return body.error();
  auto book = query_book(request);
  if (!book) return book.error();

  store::BookGuard guard = store::lock_book(*book);
  auto catalog = store::read_catalog(*book);
  if (!catalog) return storage_error(catalog.error());
  auto& volumes = catalog->volumes;
  size_t n = volumes.size();
  store::CatalogVolume volume;
  volume.id = core::new_uuid_v4();
  volume.title = body->title;
  volume.sort_order = static_cast<int64_t>(n);
  volume.created_at = core::utc_now_rfc3339();
  size_t at = body->position ? static_cast<size_t>(std::min<uint64_t>(*body->position, n)) : n;
  volumes.insert(volumes.begin() + static_cast<std::ptrdiff_t>(at), volume);
  renumber(volumes);
  if (auto st = store::write_catalog(*book, *catalog); !st) return storage_error(st.error());
  refresh_book_meta(*book, volumes);

  core::ojson data = core::ojson::object();
  data["id"] = volume.id;
  data["title"] = volume.title;
  data["sort_order"] = volumes[at].sort_order;
  return api_data_response(std::move(data), "卷已创建");
}

ApiReply update_api_volume(const ApiRequest& request) {
  auto id = path_volume(request);
  if (!id) return id.error();
  auto body = decode_body<UpdateVolumeReq>(request);
  if (!body) return body.error();
  auto book = item_book(request, CatalogItem::volume, *id);
  if (!book) return book.error();

  store::BookGuard guard = store::lock_book(*book);
  auto catalog = store::read_catalog(*book);
  if (!catalog) return storage_error(catalog.error());
  auto* volume = store::find_volume_by_id(catalog->volumes, *id);
  if (!volume) return api_error_response("Volume not found", 404);
  if (body->title) volume->title = *body->title;
  if (auto st = store::write_catalog(*book, *catalog); !st) return storage_error(st.error());
  return api_message_response("卷已更新");
}

ApiReply delete_api_volume(const ApiRequest& request) {
  auto id = path_volume(request);
  if (!id) return id.error();
  auto book = item_book(request, CatalogItem::volume, *id);
  if (!book) return book.error();

  store::BookGuard guard = store::lock_book(*book);
  auto catalog = store::read_catalog(*book);
  if (!catalog) return storage_error(catalog.error());
  auto& volumes = catalog->volumes;
  std::vector<store::CatalogChapter> orphans;
  bool found = false;
  std::erase_if(volumes, [&](store::CatalogVolume& v) {
    if (v.id != *id) return false;
    found = true;
    // Every entry of the id hands over its chapters (a hand-edited catalog may list it twice).
    for (auto& c : v.chapters) orphans.push_back(std::move(c));
    return true;
  });
  if (!found) return api_error_response("Volume not found", 404);

  std::vector<Move> moved;
  bool moves_files = !orphans.empty() && *id != "default";
  if (!orphans.empty()) {
    if (auto* target = store::find_volume_by_id(volumes, "default")) {
      target->chapters.insert(target->chapters.end(), orphans.begin(), orphans.end());
    } else {
      store::CatalogVolume fallback;
      fallback.id = "default";
      fallback.title = "未分卷";
      fallback.created_at = core::utc_now_rfc3339();
      fallback.chapters = orphans;
      volumes.push_back(std::move(fallback));
    }
    if (moves_files) {
      for (const auto& ch : orphans) {
        if (auto st = store::move_chapter_file(*book, *id, "default", ch.id); !st) {
          undo_moves(*book, *id, "default", moved);
          return storage_error(st.error());
        }
        moved.push_back(Move{ch.id});
      }
    }
  }
  renumber(volumes);
  if (auto st = store::write_catalog(*book, *catalog); !st) {
    undo_moves(*book, *id, "default", moved);
    return storage_error(st.error());
  }
  refresh_book_meta(*book, volumes);
  return api_message_response("卷已删除");
}

}  // namespace localapi
