/*
 * Gates and dispatches local API requests. admit_api_request applies the Host/Origin rule, lets
 * the health check through without a token, and then demands the bearer token. handle_api_request
 * applies the same gate again before answering, so a refused request never reaches route. route
 * chooses a handler by method and target, the first match winning, and answers 404 when nothing
 * matches.
 */
#include "localapi/router.h"

#include <charconv>

#include "localapi/chapter_routes.h"
#include "localapi/exec_route.h"
#include "localapi/library_routes.h"
#include "localapi/reply.h"
#include "localapi/url.h"

namespace localapi {

namespace {

// Only loopback names of our own port: a page that rebinds its host name to 127.0.0.1 sends
// its own name here, and any browser request carries Origin.
bool request_is_local(const ApiRequest& r, uint16_t port) {
  if (r.has_origin || r.hosts.size() != 1) return false;
  std::string_view host = r.hosts.front();
  char digits[8];
  // The port's decimal digits, for example 8080 becomes "8080"; 8 chars hold any 16-bit value.
  std::string_view own_port(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, port).ptr - digits));
  for (std::string_view name : {std::string_view("127.0.0.1:"), std::string_view("localhost:")}) {
    // Equal length plus the prefix and suffix checks mean the host is exactly the name followed by
    // the port, so "localhost:80801" fails when the port is 8080.
    if (host.size() == name.size() + own_port.size() && host.starts_with(name) && host.ends_with(own_port)) return true;
  }
  return false;
}

bool same_text(std::string_view a, std::string_view b) {
  // Constant time in the content: the comparison does not stop at the first difference.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  size_t n = std::min(a.size(), b.size());
  // Only the shorter length is walked; a length mismatch has already set diff.
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool authorized(const ApiRequest& r, const std::string& token) {
  constexpr std::string_view kScheme = "Bearer ";
  // An empty token admits nobody, rather than matching an empty credential.
  if (!r.authorization || token.empty()) return false;
  std::string_view given = *r.authorization;
  // The length and the scheme tell nothing of the token; its bytes are compared in full.
  if (given.size() != kScheme.size() + token.size() || !given.starts_with(kScheme)) return false;
  return same_text(given.substr(kScheme.size()), token);
}

ApiReply route(const ApiRequest& r, ApiContext& context) {
  const std::string& m = r.method;
  std::string_view url = r.target;
  std::string_view path = target_path(url);
  if (m == "GET") {
    // The book list matches the exact target, so any query string falls through to 404; the volume
    // and chapter lists match by prefix because their book id comes in the query.
    if (url == "/api/books") return list_api_books(r, context.books);
    if (url.starts_with("/api/books/")) return get_api_book(r);
    if (url.starts_with("/api/volumes")) return list_api_volumes(r);
    if (url.starts_with("/api/chapters")) return list_api_chapters(r);
  } else if (m == "POST") {
    // The creation routes compare the path without its query, since the book id arrives there;
    // /api/exec must be sent with no query at all.
    if (url == "/api/exec") return run_api_exec(r, context.runner.get());
    if (path == "/api/chapters") return create_api_chapter(r);
    if (path == "/api/volumes") return create_api_volume(r);
  } else if (m == "PUT") {
    if (url.starts_with("/api/volumes/")) return update_api_volume(r);
    if (url.starts_with("/api/chapters/")) return update_api_chapter(r);
  } else if (m == "DELETE") {
    if (url.starts_with("/api/volumes/")) return delete_api_volume(r);
    if (url.starts_with("/api/chapters/")) return delete_api_chapter(r);
  }
  return api_error_response("Not found", 404);
}

bool is_health_check(const ApiRequest& r) { return r.method == "GET" && r.target == "/api/health"; }

}  // namespace

Admission admit_api_request(const ApiRequest& head, const ApiAccess& access) {
  if (!request_is_local(head, access.port)) return {api_error_response("Forbidden", 403)};
  if (is_health_check(head)) return {std::nullopt, /*keep_body=*/false};  // takes no body
  if (!authorized(head, access.token)) return {api_error_response("Unauthorized", 401)};
  return {};
}

ApiReply handle_api_request(const ApiRequest& request, ApiContext& context) {
  Admission admission = admit_api_request(request, context.access);
  if (admission.refusal) return std::move(*admission.refusal);
  if (is_health_check(request)) {
    // The health body is built once, on the first health check, and every later health check
    // shares it through shared_body.
    static const auto running = std::make_shared<const std::string>(api_message_response("砚舟 API server is running").body);
    ApiReply reply;
    reply.shared_body = running;
    return reply;
  }
  return route(request, context);
}

}  // namespace localapi
