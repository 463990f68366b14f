#include "core/picture_thumbnail.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace core {

namespace {

struct Probe {
  int side = 0;  // the square the decoded picture must cover
  bool refused = false;
};

void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  if (width <= 0 || height <= 0 || int64_t{width} * height > kThumbnailMaxSourcePixels) {
    // A zero size makes the loader stop before it allocates anything.
    probe->refused = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  double scale = std::max(double(probe->side) / width, double(probe->side) / height);
  // JPEG decodes straight at 1/2, 1/4 or 1/8 of its size when asked for a smaller one.
  if (scale < 1)
    gdk_pixbuf_loader_set_size(loader, std::max(1, int(std::ceil(width * scale))),
                               std::max(1, int(std::ceil(height * scale))));
}

// The decoded picture, turned as its orientation tag says; null when it cannot be decoded.
// It is decoded to cover a square of the box's longer side: an orientation tag applied after
// decoding may turn the picture a quarter.
GdkPixbuf* decode(std::string_view picture, int side) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  Probe probe{side};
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
std::pair<int, int> covering_size(int width, int height, int box_width, int box_height) {
  double scale = std::min(1.0, std::max(double(box_width) / width, double(box_height) / height));
  return {std::max(1, int(std::lround(width * scale))), std::max(1, int(std::lround(height * scale)))};
}

}  // namespace

std::optional<std::string> picture_thumbnail(std::string_view picture, int box_width, int box_height) {
  if (picture.empty()) return std::nullopt;
  GdkPixbuf* source = decode(picture, std::max(box_width, box_height));
  if (!source) return std::nullopt;
  auto [width, height] =
      covering_size(gdk_pixbuf_get_width(source), gdk_pixbuf_get_height(source), box_width, box_height);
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

std::optional<std::string> picture_media_type(std::string_view b) {
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (b.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return "image/gif";
  return std::nullopt;
}

std::optional<std::string> data_url_bytes(std::string_view url) {
  if (!url.starts_with("data:")) return std::nullopt;
  auto comma = url.find(',');
  if (comma == std::string_view::npos || !url.substr(0, comma).ends_with(";base64")) return std::nullopt;
  // g_base64_decode wants a terminated text and skips what is no Base64 character.
  std::string content(url.substr(comma + 1));
  gsize length = 0;
  guchar* decoded = g_base64_decode(content.c_str(), &length);
  std::string out(reinterpret_cast<const char*>(decoded), length);
  g_free(decoded);
  return out;
}

}  // namespace core
