#include "core/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <strings.h>
#include <mutex>

#include <fmt/format.h>

#include "core/path_text.h"

namespace core::http {

namespace {

void global_init() {
  // curl_global_init is not thread-safe; run it once before the first handle.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool has_control_chars(std::string_view text, bool tab_allowed = false) {
  for (unsigned char c : text) {
    if ((c < 0x20 && !(tab_allowed && c == '\t')) || c == 0x7f) return true;
  }
  return false;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::string url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

// The scheme, host and port (the scheme's default when none is given), host without case.
std::string origin_of(CURLU* url) {
  std::string host = url_part(url, CURLUPART_HOST);
  for (char& c : host) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return url_part(url, CURLUPART_SCHEME) + "://" + host + ":" + url_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

// A redirect from `current` to `location` (resolved against it) that leaves the origin: its
// address without user name or password; nothing when it stays. A target that cannot be read
// counts as another origin.
std::optional<std::string> cross_origin_target(const char* current, const std::string& location) {
  UrlHandle from(curl_url(), &curl_url_cleanup);
  UrlHandle to(curl_url(), &curl_url_cleanup);
  if (!from || !to || !current || curl_url_set(from.get(), CURLUPART_URL, current, 0) != CURLUE_OK ||
      curl_url_set(to.get(), CURLUPART_URL, current, 0) != CURLUE_OK ||
      curl_url_set(to.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return location;
  }
  if (origin_of(from.get()) == origin_of(to.get())) return std::nullopt;
  curl_url_set(to.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(to.get(), CURLUPART_PASSWORD, nullptr, 0);
  std::string shown = url_part(to.get(), CURLUPART_URL);
  return shown.empty() ? location : shown;
}

struct Transfer {
  CURL* curl = nullptr;
  const Request* request = nullptr;
  const Handlers* handlers = nullptr;
  Outcome outcome;
  Headers pending_headers;  // headers of the response block being received
  long redirects = 0;       // redirect responses seen
  bool head_open = false;   // a response block began and its blank line has not come yet
  std::optional<std::string> first_address;  // of the first request sent

  bool deliver_head() {
    outcome.head_seen = true;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    outcome.head.status = status;
    outcome.head.headers = pending_headers;
    if (handlers->on_head && !handlers->on_head(outcome.head)) {
      outcome.stopped = true;
      return false;
    }
    return true;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) {
    t->head_open = false;
    // The end of a header block: the head of the final response is known now, before any
    // body byte (an interim 1xx block or a redirect that will be followed is not final).
    if (t->outcome.head_seen) return n;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return n;
    // libcurl follows the first non-empty Location of any 3xx reply, whatever its code: each
    // one is checked here before it is followed.
    if (t->request->follow_redirects && status >= 300 && status <= 399) {
      for (const auto& [name, value] : t->pending_headers) {
        if (strcasecmp(name.c_str(), "Location") != 0 || value.empty()) continue;
        if (t->request->same_origin_redirects) {
          char* current = nullptr;
          curl_easy_getinfo(t->curl, CURLINFO_EFFECTIVE_URL, &current);
          if (auto target = cross_origin_target(current, value)) {
            t->outcome.refused_redirect = std::move(*target);
            return 0;
          }
        }
        // One past the limit is not followed: that response is the answer.
        if (t->request->max_redirects < 0 || ++t->redirects <= t->request->max_redirects) return n;
        break;
      }
    }
    return t->deliver_head() ? n : 0;
  }
  if (line.starts_with("HTTP/")) {
    // A new response block (after a redirect or an interim 1xx): start its header list afresh.
    t->pending_headers.clear();
    t->head_open = true;
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  t->pending_headers.emplace_back(std::string(name), std::string(value));
  return n;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (!t->outcome.head_seen && !t->deliver_head()) return CURL_WRITEFUNC_ERROR;
  if (t->handlers->on_body && !t->handlers->on_body(std::string_view(data, n))) {
    t->outcome.stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// Called before each request goes out, after its connection is made: a request that would go
// to another origin than the first one is stopped here, before any byte of it is sent, even if
// a redirect slipped past the check of its reply head.
int on_prerequest(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  char* current = nullptr;
  curl_easy_getinfo(t->curl, CURLINFO_EFFECTIVE_URL, &current);
  std::string address = current ? current : "";
  if (!t->first_address) {
    t->first_address = address;  // the address as libcurl reads it: later ones compare alike
    return CURL_PREREQFUNC_OK;
  }
  if (auto target = cross_origin_target(t->first_address->c_str(), address)) {
    t->outcome.refused_redirect = std::move(*target);
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const auto* flag = t->request->cancel;
  return flag && flag->load(std::memory_order_relaxed) ? 1 : 0;
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using MultiHandle = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;

// curl_easy_perform waits up to a second between progress calls while the peer is silent;
// driving the handle ourselves lets a cancel flag or a tick handler act within `tick`.
CURLcode run_ticking(CURL* c, const Request& request, const Handlers& handlers, Transfer& t) {
  MultiHandle multi(curl_multi_init(), &curl_multi_cleanup);
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(multi.get(), c) != CURLM_OK) return CURLE_FAILED_INIT;
  const int wait_ms = static_cast<int>(std::max<long long>(1, handlers.tick.count()));
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    bool done = false;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
      if (msg->msg == CURLMSG_DONE) {
        result = msg->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    if (request.cancel && request.cancel->load()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (handlers.on_tick && !handlers.on_tick()) {
      t.outcome.stopped = true;
      result = CURLE_WRITE_ERROR;
      break;
    }
    if (curl_multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
  }
  curl_multi_remove_handle(multi.get(), c);
  return result;
}
// What the caller's headers may take of libcurl's 1 MiB request head, leaving room for the
// request line and the client's own headers.
constexpr size_t kMaxHeaderBytes = 1000000;

constexpr const char* kHeadCutOff = "the connection closed before the end of the reply's header block";

using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

}  // namespace

Result<Outcome> perform(const Request& request, const Handlers& handlers) {
  global_init();
  // libcurl would read the address only up to a NUL and ask for another page.
  if (auto st = check_address_text(request.url); !st) return fail(st.error());
  size_t header_bytes = 0;
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || has_control_chars(name) || has_control_chars(value, true) ||
        name.find(':') != std::string::npos)
      return fail("invalid HTTP header: " + name);
    header_bytes += name.size() + value.size() + 4;
  }
  // libcurl builds the request head in a buffer of 1 MiB and answers "Out of memory" beyond it.
  if (header_bytes > kMaxHeaderBytes)
    return fail("the request headers exceed " + std::to_string(kMaxHeaderBytes) + " bytes");
  CurlHandle curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return fail("failed to create the HTTP client");

  // curl_slist_append walks the whole list to its end, so each line is made a list of its own
  // (with the client's allocator) and linked after the last one kept here.
  HeaderList list(nullptr, &curl_slist_free_all);
  curl_slist* last = nullptr;
  auto append = [&](const std::string& line) {
    curl_slist* node = curl_slist_append(nullptr, line.c_str());
    if (!node) return;
    if (last) {
      last->next = node;
    } else {
      list.reset(node);
    }
    last = node;
  };
  for (const auto& [name, value] : request.headers) append(value.empty() ? name + ";" : name + ": " + value);
  append("Expect:");  // no "100-continue" round trip for bodies
  bool with_body = !request.body.empty() || request.method == "POST" || request.method == "PUT" ||
                   request.method == "PATCH";
  // A body goes out with the type its caller named, or none: never a form type of the client's.
  bool typed = false;
  for (const auto& [name, value] : request.headers) typed = typed || same_name(name, "Content-Type");
  if (with_body && !typed) append("Content-Type:");

  Transfer t;
  t.curl = curl.get();
  t.request = &request;
  t.handlers = &handlers;
  char error_text[CURL_ERROR_SIZE] = {0};

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, request.max_redirects);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  if (request.connect_timeout.count() > 0)
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  if (request.total_timeout.count() > 0)
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  if (request.low_speed_bytes > 0 && request.low_speed_time.count() > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, request.low_speed_bytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed_time.count()));
  }

  if (request.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST") {
    // A plain POST, not a custom method name: a custom name would be kept across redirects,
    // so a 301/302/303 would send "POST" without its body. As a POST, those redirects are
    // followed with a GET without a body, and 307/308 repeat the POST with its body.
    curl_easy_setopt(c, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (with_body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
  }

  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  if (request.same_origin_redirects) {
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &on_prerequest);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, &t);
  }
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  CURLcode rc = handlers.on_tick || request.cancel ? run_ticking(c, request, handlers, t) : curl_easy_perform(c);
  if (t.outcome.refused_redirect) return std::move(t.outcome);
  // A redirect loop: the last redirect, which was not followed, is the answer.
  if (rc == CURLE_OK || (rc == CURLE_TOO_MANY_REDIRECTS && t.outcome.head_seen)) {
    if (!t.outcome.head_seen) {
      // The connection closed inside the reply's head, or after an interim 1xx one: what came
      // is no reply at all.
      long status = 0;
      curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
      if (t.head_open || status < 200) return fail(kHeadCutOff);
      t.deliver_head();
    }
    return std::move(t.outcome);
  }
  if (rc == CURLE_WRITE_ERROR && t.outcome.stopped) return std::move(t.outcome);
  if (rc == CURLE_ABORTED_BY_CALLBACK && request.cancel && request.cancel->load()) return fail("request cancelled");
  std::string text = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(rc));
  return fail(std::move(text));
}

std::string refused_redirect_text(std::string_view target) {
  return fmt::format("服务把请求重定向到另一个来源的地址 {}，为保护 API Key 和请求内容，没有跟随", target);
}

Result<Reply> fetch_reply(const Request& request, size_t max_bytes) {
  Reply reply;
  bool head_seen = false;
  bool too_large = false;
  Handlers handlers;
  handlers.on_head = [&](const ResponseHead& head) {
    head_seen = true;
    reply.response.status = head.status;
    reply.response.headers = head.headers;
    return true;
  };
  handlers.on_body = [&](std::string_view piece) {
    if (reply.response.body.size() + piece.size() > max_bytes) {
      too_large = true;
      return false;
    }
    reply.response.body.append(piece);
    return true;
  };
  auto outcome = perform(request, handlers);
  if (outcome && outcome->refused_redirect) {
    reply.refused_redirect = std::move(outcome->refused_redirect);
    return reply;
  }
  if (too_large) {
    reply.body_error = "response body exceeds " + std::to_string(max_bytes) + " bytes";
  } else if (!outcome) {
    if (!head_seen) return fail(outcome.error());
    reply.body_error = outcome.error();
  }
  return reply;
}

Result<Response> fetch(const Request& request, size_t max_bytes) {
  auto reply = fetch_reply(request, max_bytes);
  if (!reply) return fail(reply.error());
  if (reply->refused_redirect) return fail(refused_redirect_text(*reply->refused_redirect));
  if (reply->body_error) return fail(std::move(*reply->body_error));
  return std::move(reply->response);
}

const std::string* find_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return &value;
  }
  return nullptr;
}

}  // namespace core::http
