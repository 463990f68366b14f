#pragma once
// Routes that create, change, move and delete chapters, keeping catalog.json, the chapter
// file and the counts of book.json in step.
#include "localapi/request.h"

namespace localapi {

ApiReply create_api_chapter(const ApiRequest& request);  // POST /api/chapters with the book id
ApiReply update_api_chapter(const ApiRequest& request);  // PUT /api/chapters/{id}
ApiReply delete_api_chapter(const ApiRequest& request);  // DELETE /api/chapters/{id}

}  // namespace localapi
