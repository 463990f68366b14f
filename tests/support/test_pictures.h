#pragma once
// Pictures for tests and benchmarks, encoded by gdk-pixbuf.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <string>

namespace testing_support {

// A JPEG picture: a colour ramp with noise of the given strength (0 to 255; full noise at full
// quality is as large as a JPEG of that size gets).
inline std::string test_jpeg(int width, int height, int noise, int quality) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  uint32_t x = 2463534242u;
  for (int row = 0; row < height; ++row) {
    for (int i = 0; i < width * 3; ++i) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      int ramp = (i % 3 == 0 ? row * 255 / height : i % 3 == 1 ? i * 85 / width : 128);
      pixels[row * stride + i] = static_cast<guchar>((ramp * (255 - noise) + static_cast<int>(x & 255) * noise) / 255);
    }
  }
  gchar* buffer = nullptr;
  gsize length = 0;
  std::string q = std::to_string(quality);
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "jpeg", nullptr, "quality", q.c_str(), nullptr);
  std::string out(buffer, length);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

}  // namespace testing_support
