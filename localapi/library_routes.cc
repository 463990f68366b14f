/*
 * Serves the book, volume and chapter routes that read stored book data, and the volume routes
 * that change it through the library's volume commands. Reads go straight to the store, or to the
 * book list cache for the list of books, and any storage failure becomes a 500 carrying the
 * store's text. Changes decode the body first, then find the book (from the query or from the
 * volume's id), then run one command. A command's refusal of a missing item becomes a 404 through
 * command_error.
 */
#include "localapi/library_routes.h"

#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "library/book_commands.h"
#include "library/volume_commands.h"
#include "store/book_files.h"
#include "store/book_not_found.h"
#include "store/book_lock.h"
#include "localapi/body.h"
#include "localapi/command_error.h"
#include "localapi/lookup.h"
#include "localapi/reply.h"
#include "localapi/route_ids.h"

namespace localapi {

namespace {

// Every read failure of stored data answers 500 with the store's own text, unchanged.
ApiReply storage_error(const std::string& text) { return api_error_response(text, 500); }

// A chapter item of GET /api/chapters: keys in ascending byte order.
core::ojson chapter_item(std::string_view book_id, const store::CatalogChapter& ch, std::string content) {
  // The keys are assigned in the ascending byte order the item must have.
  core::ojson item = core::ojson::object();
  item["bookId"] = std::string(book_id);
  item["content"] = std::move(content);
  item["createdAt"] = ch.created_at;
  item["id"] = ch.id;
  item["sortOrder"] = ch.sort_order;
  item["status"] = ch.status;
  item["title"] = ch.title;
  item["updatedAt"] = ch.updated_at;
  // A chapter with no volume id gets a JSON null here.
  item["volumeId"] = core::or_null(ch.volume_id);
  item["wordCount"] = ch.word_count;
  return item;
}

}  // namespace

ApiReply list_api_books(const ApiRequest&, BookListCache& cache) {
  // The JSON body is built by the first request that finds the listing without one and is stored
  // back into the listing, so later requests for the same listing reuse those bytes.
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
  // The id is the target's path segment; a missing segment and an invalid id each get their own
  // error reply.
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
  // Chapters come out volume by volume, in catalog order, each with its text read from its own
  // file.
  for (const auto& v : catalog->volumes)
    for (const auto& ch : v.chapters) data.push_back(chapter_item(*book, ch, read_chapter_text(*book, v.id, ch.id)));
  // The count is taken before data is moved into the reply.
  size_t count = data.size();
  return api_data_response(std::move(data), fmt::format("Found {} chapters", count));
}

// The changes map the request onto the volume commands the window uses, so that a change made
// here is noted, flushed and counted exactly as one made there.

ApiReply create_api_volume(const ApiRequest& request) {
  auto body = decode_body<CreateVolumeReq>(request);
  if (!body) return body.error();
  auto book = query_book(request);
  if (!book) return book.error();

  library::CreateVolumeRequest volume;
  volume.book_id = *book;
  volume.title = body->title;
  // Without a position the volume goes last; the list is numbered by its order either way.
  auto created =
      library::create_volume_at(std::move(volume), body->position.value_or(std::numeric_limits<uint64_t>::max()));
  // The store's missing-book text is both the text matched and the reply, so an unknown book
  // answers 404 with that text; any other failure answers 500.
  if (!created) return command_error(created.error(), {{store::book_not_found(*book), store::book_not_found(*book)}});
  core::ojson data = core::ojson::object();
  // The id and sort order come from the command's result, and the title from the request, under
  // the key sort_order.
  data["id"] = (*created)["id"];
  data["title"] = body->title;
  data["sort_order"] = (*created)["sortOrder"];
  return api_data_response(std::move(data), "卷已创建");
}

ApiReply update_api_volume(const ApiRequest& request) {
  auto id = path_volume(request);
  if (!id) return id.error();
  auto body = decode_body<UpdateVolumeReq>(request);
  if (!body) return body.error();
  // The book is found through the volume's id, so the route needs no book id in the request.
  auto book = item_book(request, CatalogItem::volume, *id);
  if (!book) return book.error();

  library::UpdateVolumeRequest data;
  data.title = std::move(body->title);
  // Only the title is passed on; the command's volume-not-found refusal becomes 404 "Volume not
  // found".
  if (auto updated = library::update_volume(*id, std::move(data), *book); !updated)
    return command_error(updated.error(), {{library::volume_not_found(*id), "Volume not found"}});
  return api_message_response("卷已更新");
}

ApiReply delete_api_volume(const ApiRequest& request) {
  auto id = path_volume(request);
  if (!id) return id.error();
  auto book = item_book(request, CatalogItem::volume, *id);
  if (!book) return book.error();
  // Unlike the window, a script cannot be asked to move the chapters first: they stay, in 未分卷.
  if (auto deleted = library::delete_volume_keeping_chapters(*id, *book); !deleted)
    return command_error(deleted.error(), {{library::volume_not_found(*id), "Volume not found"}});
  return api_message_response("卷已删除");
}

}  // namespace localapi
