#include "library/cover_thumbnail.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "core/files.h"
#include "store/book_lock.h"
#include "store/front_records.h"
#include "store/paths.h"

namespace library {

namespace fs = std::filesystem;

namespace {

// Decoded first to cover a square of the box's longer side: an orientation tag applied after
// decoding may turn the picture a quarter.
constexpr int kDecodeSide = std::max(kThumbWidth, kThumbHeight);

struct Probe {
  bool refused = false;
};

void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  if (width <= 0 || height <= 0 || int64_t{width} * height > kThumbMaxSourcePixels) {
    // A zero size makes the loader stop before it allocates anything.
    probe->refused = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  double scale = std::max(double(kDecodeSide) / width, double(kDecodeSide) / height);
  // JPEG decodes straight at 1/2, 1/4 or 1/8 of its size when asked for a smaller one.
  if (scale < 1)
    gdk_pixbuf_loader_set_size(loader, std::max(1, int(std::ceil(width * scale))),
                               std::max(1, int(std::ceil(height * scale))));
}

// The decoded picture, turned as its orientation tag says; null when it cannot be decoded.
GdkPixbuf* decode(std::string_view picture) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  Probe probe;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &probe);
  GError* error = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(picture.data()), picture.size(), &error);
  g_clear_error(&error);
  // Closed even after a failed write, as the loader expects.
  ok = gdk_pixbuf_loader_close(loader, &error) && ok;
  g_clear_error(&error);
  GdkPixbuf* decoded = ok && !probe.refused ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  GdkPixbuf* turned = decoded ? gdk_pixbuf_apply_embedded_orientation(decoded) : nullptr;
  g_object_unref(loader);
  return turned;
}

// The smallest size, aspect kept, that covers the box; a picture smaller than it stays as it is.
std::pair<int, int> cover_size(int width, int height) {
  double scale = std::min(1.0, std::max(double(kThumbWidth) / width, double(kThumbHeight) / height));
  return {std::max(1, int(std::lround(width * scale))), std::max(1, int(std::lround(height * scale)))};
}

bool same_file_version(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

bool stat_regular(const fs::path& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode); }

// One book of the background pass.
void refresh_book_thumbnail(const std::string& book_id) {
  const fs::path cover = store::cover_path(book_id);
  const fs::path thumb = store::cover_thumb_path(book_id);
  struct stat read_st{};
  std::string picture;
  {
    store::BookGuard guard = store::lock_book(book_id);
    struct stat thumb_st{};
    if (!stat_regular(cover, read_st)) return;
    if (stat_regular(thumb, thumb_st) && store::cover_thumb_fresh(read_st, thumb_st)) return;
    if (read_st.st_size > kThumbMaxSourceBytes) return;
    auto bytes = core::read_file_bytes(cover);
    if (!bytes) return;
    picture = std::move(*bytes);
  }
  // Decoded without the lock: a large picture must not hold up the book's writers.
  std::optional<std::string> made = make_cover_thumbnail(picture);
  store::BookGuard guard = store::lock_book(book_id);
  // A cover replaced meanwhile was given its own thumbnail by the upload.
  struct stat now_st{};
  if (!stat_regular(cover, now_st) || !same_file_version(read_st, now_st)) return;
  std::error_code ec;
  if (made) {
    (void)core::write_file_atomic(thumb, *made, core::Flush::kCached);
  } else {
    fs::remove(thumb, ec);  // stale: the list would not show it, nor need it kept
  }
}

}  // namespace

std::optional<std::string> make_cover_thumbnail(std::string_view picture) {
  if (picture.empty()) return std::nullopt;
  GdkPixbuf* source = decode(picture);
  if (!source) return std::nullopt;
  auto [width, height] = cover_size(gdk_pixbuf_get_width(source), gdk_pixbuf_get_height(source));
  GdkPixbuf* scaled;
  if (gdk_pixbuf_get_has_alpha(source)) {
    // JPEG has no transparency: what shows through is laid on white.
    scaled = gdk_pixbuf_composite_color_simple(source, width, height, GDK_INTERP_BILINEAR, 255, 64, 0xFFFFFF, 0xFFFFFF);
  } else {
    scaled = gdk_pixbuf_scale_simple(source, width, height, GDK_INTERP_BILINEAR);
  }
  g_object_unref(source);
  if (!scaled) return std::nullopt;
  gchar* buffer = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  bool saved = gdk_pixbuf_save_to_buffer(scaled, &buffer, &length, "jpeg", &error, "quality", "85", nullptr);
  g_clear_error(&error);
  g_object_unref(scaled);
  if (!saved) return std::nullopt;
  std::string out(buffer, length);
  g_free(buffer);
  return out;
}

bool write_cover_thumbnail(std::string_view book_id, std::string_view picture) {
  const fs::path thumb = store::cover_thumb_path(book_id);
  if (auto made = make_cover_thumbnail(picture)) {
    if (core::write_file_atomic(thumb, *made, core::Flush::kCached)) return true;
  }
  std::error_code ec;
  fs::remove(thumb, ec);
  return false;
}

void refresh_cover_thumbnails() {
  auto names = core::list_dir_names(store::data_root() / "books");
  if (!names) return;
  for (const auto& name : *names) {
    if (core::is_valid_utf8(name) && core::is_plain_component(name)) refresh_book_thumbnail(name);
  }
}

}  // namespace library
