#pragma once
// Routes over books and volumes. Each answers one complete reply.
#include "localapi/request.h"
#include "localapi/book_list_cache.h"

namespace localapi {

ApiReply list_api_books(const ApiRequest& request, BookListCache& books);  // GET /api/books
ApiReply get_api_book(const ApiRequest& request);       // GET /api/books/{id}
ApiReply list_api_volumes(const ApiRequest& request);   // GET /api/volumes with the book id
ApiReply list_api_chapters(const ApiRequest& request);  // GET /api/chapters with the book id
ApiReply create_api_volume(const ApiRequest& request);  // POST /api/volumes with the book id
ApiReply update_api_volume(const ApiRequest& request);  // PUT /api/volumes/{id}
ApiReply delete_api_volume(const ApiRequest& request);  // DELETE /api/volumes/{id}

}  // namespace localapi
