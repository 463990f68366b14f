// The covers' thumbnails: made at upload, named by the book list while fresh, made behind the
// window for covers that lack one, and never made from pictures that are none or too large.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "app/setup_app.h"
#include "core/files.h"
#include "core/task_pool.h"
#include "library/cover_thumbnail.h"
#include "shell/headless/headless_shell.h"
#include "tests/library/library_fixture.h"

namespace {

namespace fs = std::filesystem;
using core::json;
using testing_support::read_file;
using testing_support::write_file;

struct Rgba {
  int r, g, b, a = 255;
};

// A picture of one colour, encoded by gdk-pixbuf ("jpeg" or "png"; PNG keeps the alpha).
std::string picture(int width, int height, Rgba c, const char* format = "jpeg") {
  const bool alpha = c.a != 255;
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
  gdk_pixbuf_fill(p, (uint32_t(c.r) << 24) | (uint32_t(c.g) << 16) | (uint32_t(c.b) << 8) | uint32_t(c.a));
  gchar* buffer = nullptr;
  gsize length = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(p, &buffer, &length, format, nullptr, nullptr));
  std::string out(buffer, length);
  g_free(buffer);
  g_object_unref(p);
  return out;
}

// A GIF whose header claims a screen of the given size around a single 1×1 picture: a few
// bytes that decoded would fill width × height pixels.
std::string gif_claiming(int width, int height) {
  std::string g = "GIF89a";
  auto le16 = [&](int v) { g += char(v & 0xFF), g += char((v >> 8) & 0xFF); };
  le16(width), le16(height);
  g += std::string("\x80\x00\x00", 3);           // a global table of two colours
  g += std::string("\x00\x00\x00\xff\xff\xff", 6);
  g += ',', le16(0), le16(0), le16(1), le16(1), g += '\0';  // the image: 1×1 at 0,0
  g += std::string("\x02\x02\x44\x01\x00", 5);   // LZW data of one pixel
  g += ';';
  return g;
}

struct Decoded {
  int width = 0, height = 0;
  Rgba centre{};
  std::string format;
};

Decoded decode_file(const fs::path& path) {
  Decoded d;
  GError* error = nullptr;
  GdkPixbuf* p = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (!p) {
    ADD_FAILURE() << path << ": " << (error ? error->message : "?");
    g_clear_error(&error);
    return d;
  }
  GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), nullptr, nullptr);
  gchar* name = format ? gdk_pixbuf_format_get_name(format) : nullptr;
  d.format = name ? name : "";
  g_free(name);
  d.width = gdk_pixbuf_get_width(p);
  d.height = gdk_pixbuf_get_height(p);
  const guchar* px = gdk_pixbuf_get_pixels(p) + (d.height / 2) * gdk_pixbuf_get_rowstride(p) +
                     (d.width / 2) * gdk_pixbuf_get_n_channels(p);
  d.centre = {px[0], px[1], px[2]};
  g_object_unref(p);
  return d;
}

// JPEG moves colours a little.
void expect_colour(const Rgba& got, const Rgba& want, const std::string& what) {
  EXPECT_NEAR(got.r, want.r, 12) << what;
  EXPECT_NEAR(got.g, want.g, 12) << what;
  EXPECT_NEAR(got.b, want.b, 12) << what;
}

json bytes_of(const std::string& s) {
  json a = json::array();
  for (unsigned char c : s) a.push_back(c);
  return a;
}

class CoverThumbnailTest : public testing_support::BookTest {
 protected:
  fs::path cover(const std::string& book = "") const { return book_dir(book) / "covers" / "cover.png"; }
  fs::path thumb(const std::string& book = "") const { return book_dir(book) / "covers" / "cover.thumb.jpg"; }

  std::string upload(const std::string& bytes, const std::string& book = "") {
    return h_.ok("upload_cover", {{"bookId", book.empty() ? book_ : book}, {"bytes", bytes_of(bytes)}});
  }
  json entry(const std::string& book = "") {
    for (const auto& b : h_.ok("get_books"))
      if (b["id"] == (book.empty() ? book_ : book)) return b;
    ADD_FAILURE() << "no book " << book;
    return json();
  }
  // A cover changed by hand after its thumbnail was made.
  void age_thumbnail(const std::string& book = "") {
    fs::last_write_time(thumb(book), fs::last_write_time(cover(book)) - std::chrono::seconds(5));
  }
};

TEST_F(CoverThumbnailTest, AnUploadedPictureGetsAThumbnailCoveringTheCardBox) {
  struct Case {
    const char* what;
    std::string bytes;
    int width, height;  // of the thumbnail
    Rgba colour;        // at its centre
  };
  const Case cases[] = {
      {"a portrait JPEG as the page scales them", picture(600, 900, {200, 30, 30}), 144, 216, {200, 30, 30}},
      {"a landscape PNG", picture(3000, 2000, {30, 160, 40}, "png"), 288, 192, {30, 160, 40}},
      {"a long strip", picture(2000, 100, {20, 20, 200}), 2000, 100, {20, 20, 200}},
      {"a picture smaller than the box is not enlarged", picture(100, 80, {90, 90, 20}), 100, 80, {90, 90, 20}},
      {"transparency is laid on white", picture(400, 400, {0, 0, 0, 0}, "png"), 192, 192, {255, 255, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(upload(c.bytes), cover().string());
    EXPECT_EQ(read_file(cover()), c.bytes) << "the cover itself is kept as sent";
    ASSERT_TRUE(fs::is_regular_file(thumb()));
    Decoded d = decode_file(thumb());
    EXPECT_EQ(d.format, "jpeg");
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    expect_colour(d.centre, c.colour, c.what);
    json e = entry();
    EXPECT_EQ(e["coverThumb"], thumb().string());
    EXPECT_EQ(e["coverFile"], cover().string());
  }
}

// Whatever the new cover is, the list never names the thumbnail of an earlier one.
TEST_F(CoverThumbnailTest, AReplacedCoverNeverShowsTheEarlierThumbnail) {
  upload(picture(600, 900, {200, 30, 30}));
  upload(picture(600, 900, {30, 30, 200}));
  expect_colour(decode_file(thumb()).centre, {30, 30, 200}, "the second cover's");
  EXPECT_EQ(entry()["coverThumb"], thumb().string());

  // What cannot be decoded, or claims too many pixels, is stored as the cover all the same,
  // without a thumbnail: the shelf draws the file itself.
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case refused[] = {
      {"no picture", "不是图片"},
      {"a JPEG cut short", picture(600, 900, {1, 2, 3}).substr(0, 200)},
      {"a header claiming 8000×6300 pixels", gif_claiming(8000, 6300)},
      {"a header claiming 65535×65535 pixels", gif_claiming(65535, 65535)},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    upload(picture(600, 900, {200, 30, 30}));
    ASSERT_TRUE(fs::exists(thumb()));
    EXPECT_EQ(upload(c.bytes), cover().string());
    EXPECT_EQ(read_file(cover()), c.bytes);
    EXPECT_FALSE(fs::exists(thumb()));
    json e = entry();
    EXPECT_EQ(e["coverThumb"], nullptr);
    EXPECT_EQ(e["coverFile"], cover().string());
  }
  // Just under the limit, such a header is decoded.
  EXPECT_TRUE(library::make_cover_thumbnail(gif_claiming(400, 300)).has_value());

  // A cover replaced by hand leaves the thumbnail older than it: no longer named.
  upload(picture(600, 900, {200, 30, 30}));
  write_file(cover(), picture(600, 900, {30, 200, 30}));
  age_thumbnail();
  EXPECT_EQ(entry()["coverThumb"], nullptr);
}

// Covers from before thumbnails existed, restored or put in by hand get theirs behind the window.
TEST_F(CoverThumbnailTest, TheBackgroundPassMakesMissingThumbnailsAndReplacesStaleOnes) {
  const std::string missing = book_, stale = make_book("旧"), fresh = make_book("新"), broken = make_book("坏"),
                    bare = make_book("无"), pipe = make_book("管道");
  write_file(cover(missing), picture(900, 600, {200, 30, 30}));
  upload(picture(600, 900, {30, 30, 200}), stale);
  write_file(cover(stale), picture(600, 900, {30, 200, 30}));
  age_thumbnail(stale);
  upload(picture(600, 900, {90, 90, 20}), fresh);
  const auto fresh_written = fs::last_write_time(thumb(fresh));
  upload(picture(600, 900, {90, 90, 20}), broken);
  write_file(cover(broken), "坏了");
  age_thumbnail(broken);
  fs::create_directories(cover(pipe).parent_path());
  ASSERT_EQ(::mkfifo(cover(pipe).c_str(), 0600), 0);  // nothing would ever be written into it
  EXPECT_EQ(entry(missing)["coverThumb"], nullptr);
  EXPECT_EQ(entry(stale)["coverThumb"], nullptr);

  library::refresh_cover_thumbnails();

  Decoded made = decode_file(thumb(missing));
  EXPECT_EQ(made.width, 288);
  EXPECT_EQ(made.height, 192);
  expect_colour(made.centre, {200, 30, 30}, "made from the cover");
  EXPECT_EQ(entry(missing)["coverThumb"], thumb(missing).string());
  expect_colour(decode_file(thumb(stale)).centre, {30, 200, 30}, "made from the new cover");
  EXPECT_EQ(entry(stale)["coverThumb"], thumb(stale).string());
  EXPECT_EQ(fs::last_write_time(thumb(fresh)), fresh_written) << "a fresh thumbnail is left alone";
  EXPECT_FALSE(fs::exists(thumb(broken))) << "the stale thumbnail of a cover that is no picture";
  EXPECT_EQ(entry(broken)["coverThumb"], nullptr);
  EXPECT_FALSE(fs::exists(book_dir(bare) / "covers" / "cover.thumb.jpg"));
  EXPECT_EQ(entry(bare)["coverFile"], nullptr);
  EXPECT_FALSE(fs::exists(thumb(pipe)));
  EXPECT_EQ(entry(pipe)["coverFile"], nullptr);
}

bool wait_for_file(const fs::path& path) {
  for (int i = 0; i < 500 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return fs::exists(path);
}

TEST_F(CoverThumbnailTest, ThePassRunsAtStartAndAfterARestore) {
  write_file(cover(), picture(600, 900, {200, 30, 30}));
  {
    shell::HeadlessShell shell;
    core::TaskPool tasks(1);
    ASSERT_TRUE(app::setup_app(shell, tasks));
    ASSERT_TRUE(tasks.wait_idle(std::chrono::seconds(10)));
  }
  EXPECT_EQ(entry()["coverThumb"], thumb().string()) << "made at start";

  // A backup from before thumbnails existed.
  h_.ok("create_backup");
  auto backups = core::list_dir_names(home_.data_root() / "backups" / "manual");
  ASSERT_TRUE(backups && backups->size() == 1u);
  const std::string name = backups->front();
  fs::remove(home_.data_root() / "backups" / "manual" / name / "books" / book_ / "covers" / "cover.thumb.jpg");
  EXPECT_EQ(h_.ok("restore_backup_by_name", {{"name", name}, {"kind", "manual"}}), "数据已从备份 " + name + " 恢复");
  EXPECT_TRUE(wait_for_file(thumb())) << "made after the restore";
}

}  // namespace
