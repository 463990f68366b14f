#pragma once
// The status line and header fields of a local API reply, written directly: the same bytes
// Beast's serializer gives for the response the server sends (Server, Date, Content-Type,
// the Connection field keep-alive asks for, Content-Length), without building a field list
// for every reply.
#include <cstddef>
#include <string>
#include <string_view>

namespace localapi {

// `date` is the HTTP date of now; `version` as the request gave it (10 for HTTP/1.0).
std::string reply_head(unsigned status, unsigned version, bool keep_alive, size_t body_size, std::string_view date);

}  // namespace localapi
