/*
 * Exposes chapter create, update and delete over the local HTTP API. Each handler checks the path
 * id and body, finds the owning book, and calls the matching library chapter command.
 * command_error then maps known refusals to short API messages, and success returns a data or
 * message reply.
 */
#include "localapi/chapter_routes.h"

#include <cstdint>
#include <limits>

#include "core/files.h"
#include "library/chapter_commands.h"
#include "store/book_not_found.h"
#include "localapi/body.h"
#include "localapi/command_error.h"
#include "localapi/lookup.h"
#include "localapi/reply.h"
#include "localapi/route_ids.h"

namespace localapi {

// Each route maps the request onto the chapter command the window uses, so that a change made
// here is noted, versioned, flushed and counted exactly as one made there.

ApiReply create_api_chapter(const ApiRequest& request) {
  // The body is decoded before the book query, so a malformed body gets its 400 whatever the book.
  auto body = decode_body<CreateChapterReq>(request);
  if (!body) return body.error();
  auto book = query_book(request);
  if (!book) return book.error();
  // volume_id names a folder, so it must be one path component: "a/b" or ".." is refused.
  if (!core::is_plain_component(body->volume_id)) return api_error_response("Invalid volume_id", 400);

  library::CreateChapterRequest chapter;
  chapter.book_id = *book;
  chapter.volume_id = body->volume_id;
  chapter.title = body->title;
  chapter.content = std::move(body->content);
  // Without a position the chapter goes last; the lists are numbered by their order either way.
  auto created =
      library::create_chapter_at(std::move(chapter), body->position.value_or(std::numeric_limits<uint64_t>::max()));
  if (!created) {
    // The book-not-found refusal maps to its own text, so the API passes that message on
    // unchanged.
    return command_error(created.error(), {{library::target_volume_missing(body->volume_id), "Volume not found"},
                                           {store::book_not_found(*book), store::book_not_found(*book)}});
  }
  core::ojson data = core::ojson::object();
  // The id and word count come from the command's result under "id" and "wordCount", renamed to
  // snake_case. The title and volume_id echo the request.
  data["id"] = (*created)["id"];
  data["title"] = body->title;
  data["volume_id"] = body->volume_id;
  data["word_count"] = (*created)["wordCount"];
  return api_data_response(std::move(data), "章节已创建");
}

ApiReply update_api_chapter(const ApiRequest& request) {
  auto id = path_chapter(request);
  if (!id) return id.error();
  auto body = decode_body<UpdateChapterReq>(request);
  if (!body) return body.error();
  // Only a non-empty volume_id must be a single path component. An empty string reaches
  // update_chapter unchecked.
  if (body->volume_id && !body->volume_id->empty() && !core::is_plain_component(*body->volume_id))
    return api_error_response("Invalid volume_id", 400);
  // The chapter id is checked first, then the body, and only then is the book holding that chapter
  // looked up.
  auto book = item_book(request, CatalogItem::chapter, *id);
  if (!book) return book.error();

  library::UpdateChapterRequest data;
  data.title = std::move(body->title);
  data.content = std::move(body->content);
  data.volume_id = body->volume_id;
  data.status = std::move(body->status);
  auto updated = library::update_chapter(*id, std::move(data), *book);
  if (!updated) {
    return command_error(updated.error(),
                         {{library::chapter_not_found(*id), "Chapter not found"},
                          {library::target_volume_missing(body->volume_id.value_or("")), "Volume not found"}});
  }
  return api_message_response("章节已更新");
}

ApiReply delete_api_chapter(const ApiRequest& request) {
  auto id = path_chapter(request);
  if (!id) return id.error();
  auto book = item_book(request, CatalogItem::chapter, *id);
  if (!book) return book.error();
  // The book is resolved from the chapter id before deleting, so an unknown chapter is refused
  // there or here as "Chapter not found".
  if (auto deleted = library::delete_chapter(*id, *book); !deleted)
    return command_error(deleted.error(), {{library::chapter_not_found(*id), "Chapter not found"}});
  return api_message_response("章节已删除");
}

}  // namespace localapi
