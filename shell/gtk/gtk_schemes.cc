// The two URL schemes of the web view: app:// answers from the embedded front end, asset://
// answers local files inside the admitted folders, whole or by byte range.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gio/gunixinputstream.h>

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

namespace {

// What a worker thread prepares for one local-file request; the main loop turns it into the
// response. Opening and reading happen off the main thread so that a slow disk never stalls the
// window.
struct LocalFileJob {
  WebKitURISchemeRequest* request = nullptr;  // a reference held until the response is sent
  std::string path;
  std::optional<std::string> range_header;
  core::Result<OpenedLocalFile> opened = core::fail(std::string());
  std::optional<ByteRange> asked;
  bool unsatisfiable = false;
  std::string bytes;  // the answered piece of a range

  ~LocalFileJob() {
    if (opened && opened->fd >= 0) ::close(opened->fd);
    if (request) g_object_unref(request);
  }
};

// An open-ended range is answered in pieces; the page asks again for the rest.
constexpr uint64_t kMaxPiece = 8u << 20;

void prepare_local_file(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* job = static_cast<LocalFileJob*>(data);
  job->opened = open_local_file(job->path, local_file_roots(), local_file_private_files());
  if (job->opened && job->range_header) {
    job->asked = parse_byte_range(*job->range_header, job->opened->size, job->unsatisfiable);
  }
  if (job->opened && job->asked && !job->unsatisfiable) {
    uint64_t first = job->asked->first;
    uint64_t count = std::min<uint64_t>(job->asked->last - job->asked->first + 1, kMaxPiece);
    job->bytes.assign(count, '\0');
    size_t done = 0;
    while (done < count) {
      ssize_t n = ::pread(job->opened->fd, job->bytes.data() + done, count - done, static_cast<off_t>(first + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    job->bytes.resize(done);
  }
  g_task_return_boolean(task, TRUE);
}

SoupMessageHeaders* local_file_headers() {
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Accept-Ranges", "bytes");
  // Only the application's own pages may read the files (images and media of other pages still show).
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
  // A file is data, never a document that runs with this scheme's origin.
  soup_message_headers_append(headers, "Content-Security-Policy", "sandbox");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Access-Control-Expose-Headers",
                              "Content-Security-Policy, X-Content-Type-Options, Content-Range");
  return headers;
}

void answer_local_file(GObject*, GAsyncResult* result, gpointer) {
  GTask* task = G_TASK(result);
  auto* job = static_cast<LocalFileJob*>(g_task_get_task_data(task));
  WebKitURISchemeRequest* request = job->request;
  if (!job->opened) {
    finish_error(request, job->opened.error());
    return;
  }
  uint64_t size = job->opened->size;
  SoupMessageHeaders* headers = local_file_headers();
  std::string_view type = config::content_type_for(job->path);
  if (job->unsatisfiable) {
    soup_message_headers_append(headers, "Content-Range", fmt::format("bytes */{}", size).c_str());
    finish_bytes(request, std::string(), type, 416, "Range Not Satisfiable", headers);
    return;
  }
  if (!job->asked) {
    // The whole file is streamed from the descriptor that was checked; the stream owns it now.
    GInputStream* stream = g_unix_input_stream_new(job->opened->fd, TRUE);
    job->opened->fd = -1;
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_content_type(response, std::string(type).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    return;
  }
  uint64_t first = job->asked->first;
  size_t done = job->bytes.size();
  soup_message_headers_append(headers, "Content-Range",
                              fmt::format("bytes {}-{}/{}", first, first + done - (done ? 1 : 0), size).c_str());
  finish_bytes(request, std::move(job->bytes), type, 206, "Partial Content", headers);
}

}  // namespace

void GtkShell::on_local_file_scheme(WebKitURISchemeRequest* request, gpointer) {
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  auto* job = new LocalFileJob();
  job->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  job->path = config::percent_decode(raw_path ? raw_path : "");
  // asset://localhost/<encoded absolute path>: the decoded path may keep its leading "//".
  while (job->path.starts_with("//")) job->path.erase(0, 1);
  SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request);
  if (const char* range = request_headers ? soup_message_headers_get_one(request_headers, "Range") : nullptr) {
    job->range_header = range;
  }
  GTask* task = g_task_new(nullptr, nullptr, &answer_local_file, nullptr);
  g_task_set_task_data(task, job, [](gpointer p) { delete static_cast<LocalFileJob*>(p); });
  g_task_run_in_thread(task, &prepare_local_file);
  g_object_unref(task);
}

}  // namespace shell::gtk
