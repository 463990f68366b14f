// The two URL schemes of the web view: app:// answers from the embedded front end, asset://
// answers local files inside the admitted folders, whole or by byte range.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "config/embedded_assets.h"
#include "core/files.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/local_files.h"

namespace shell::gtk {

namespace {

void finish_bytes(WebKitURISchemeRequest* request, std::string bytes, std::string_view content_type, int status,
                  const char* reason, SoupMessageHeaders* headers) {
  gsize size = bytes.size();
  auto* copy = new std::string(std::move(bytes));
  GBytes* gbytes = g_bytes_new_with_free_func(copy->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, copy);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
  if (headers) webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(gbytes);
}

void finish_error(WebKitURISchemeRequest* request, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

void GtkShell::on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = config::serve_asset(*self->context_.assets, path ? path : "");
  if (!served) {
    finish_error(request, served.error());
    return;
  }
  finish_bytes(request, std::move(served->bytes), served->content_type, 200, "OK", nullptr);
}

void GtkShell::on_local_file_scheme(WebKitURISchemeRequest* request, gpointer) {
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = config::percent_decode(raw_path ? raw_path : "");
  // asset://localhost/<encoded absolute path>: the decoded path may keep its leading "//".
  while (path.starts_with("//")) path.erase(0, 1);
  if (!local_file_allowed(path, local_file_roots())) {
    finish_error(request, fmt::format("asset protocol not configured to allow the path: {}", path));
    return;
  }
  // O_NONBLOCK: a named pipe must not hold the main loop waiting for a writer; the type check
  // below then refuses it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    finish_error(request, fmt::format("Failed to read {}: {}", path, core::errno_text(errno ? errno : ENOENT)));
    return;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* range_header = request_headers ? soup_message_headers_get_one(request_headers, "Range") : nullptr;
  bool unsatisfiable = false;
  std::optional<ByteRange> asked;
  if (range_header) asked = parse_byte_range(range_header, size, unsatisfiable);
  const ByteRange range = asked.value_or(ByteRange{0, size ? size - 1 : 0});
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Accept-Ranges", "bytes");
  // Only the application's own pages may read the files (images and media of other pages still show).
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
  std::string_view type = config::content_type_for(path);
  if (unsatisfiable) {
    ::close(fd);
    soup_message_headers_append(headers, "Content-Range", fmt::format("bytes */{}", size).c_str());
    finish_bytes(request, std::string(), type, 416, "Range Not Satisfiable", headers);
    return;
  }
  if (!asked) {
    // The whole file is streamed from disk.
    ::close(fd);
    GFile* file = g_file_new_for_path(path.c_str());
    GFileInputStream* stream = g_file_read(file, nullptr, nullptr);
    g_object_unref(file);
    if (!stream) {
      soup_message_headers_unref(headers);
      finish_error(request, fmt::format("Failed to read {}", path));
      return;
    }
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(G_INPUT_STREAM(stream), static_cast<gint64>(size));
    webkit_uri_scheme_response_set_content_type(response, std::string(type).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    return;
  }
  // An open-ended range is answered in pieces; the page asks again for the rest.
  constexpr uint64_t kMaxPiece = 8u << 20;
  uint64_t first = range.first;
  uint64_t count = std::min<uint64_t>(range.last - range.first + 1, kMaxPiece);
  std::string bytes(count, '\0');
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd, bytes.data() + done, count - done, static_cast<off_t>(first + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes.resize(done);
  soup_message_headers_append(headers, "Content-Range",
                              fmt::format("bytes {}-{}/{}", first, first + done - (done ? 1 : 0), size).c_str());
  finish_bytes(request, std::move(bytes), type, 206, "Partial Content", headers);
}

}  // namespace shell::gtk
