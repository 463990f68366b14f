// The PDF writer draws every character that some installed font can draw, keeps it in the text
// layer, and releases its fonts after each document.
#include <cairo.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "export/cjk_font.h"
#include "export/pdf_document.h"
#include "tests/export/export_fixture.h"

namespace testing_support {
namespace {

constexpr int kFontSize = 36;
constexpr int kScale = 2;  // pixels per point
// Gray levels below this count as ink, so that a yellow emoji face counts as well as black strokes.
constexpr int kInk = 224;
constexpr int kExports = 20;

// The inked pixels of a picture, cut to their bounding box.
struct Ink {
  int width = 0, height = 0;
  std::vector<bool> on;
  size_t count() const { return std::count(on.begin(), on.end(), true); }
  bool at(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height && on[y * width + x]; }
};

Ink ink_of(int width, int height, const std::function<int(int, int)>& gray) {
  int left = width, top = height, right = -1, bottom = -1;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (gray(x, y) < kInk) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  Ink ink;
  if (right < 0) return ink;
  ink.width = right - left + 1;
  ink.height = bottom - top + 1;
  ink.on.resize(static_cast<size_t>(ink.width) * ink.height);
  for (int y = 0; y < ink.height; ++y)
    for (int x = 0; x < ink.width; ++x) ink.on[y * ink.width + x] = gray(left + x, top + y) < kInk;
  return ink;
}

// How far two pictures agree: shared ink over all ink, at the best shift of up to two pixels
// (the two rasterisers place edges a little differently).
double overlap(const Ink& a, const Ink& b) {
  double best = 0;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) {
      size_t both = 0;
      for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) both += a.at(x, y) && b.at(x + dx, y + dy);
      best = std::max(best, double(both) / double(a.count() + b.count() - both));
    }
  return best;
}

// The text as the fonts installed here draw it themselves, on an image rather than through the
// PDF writer; nothing when no installed font has all its characters.
std::optional<Ink> font_rendering(const std::string& family, const std::string& text) {
  const int width = 400 * kScale, height = 3 * kFontSize * kScale;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_scale(cr, kScale, kScale);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  pango_cairo_context_set_resolution(pango_layout_get_context(layout), 72);
  pango_layout_context_changed(layout);
  PangoFontDescription* desc = pango_font_description_from_string(family.c_str());
  pango_font_description_set_absolute_size(desc, kFontSize * PANGO_SCALE);
  pango_layout_set_font_description(layout, desc);
  pango_layout_set_text(layout, text.c_str(), -1);
  std::optional<Ink> ink;
  if (pango_layout_get_unknown_glyphs_count(layout) == 0) {
    pango_cairo_show_layout(cr, layout);
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    ink = ink_of(width, height, [&](int x, int y) {
      const unsigned char* p = data + y * stride + x * 4;  // B, G, R, unused
      return (p[2] * 299 + p[1] * 587 + p[0] * 114) / 1000;
    });
  }
  pango_font_description_free(desc);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return ink;
}

// One page of the PDF as poppler draws it.
Ink page_rendering(const fs::path& pdf, int page) {
  const fs::path prefix = pdf.parent_path() / fmt::format("page{}", page);
  run(fmt::format("pdftoppm -r {} -gray -f {} -l {} -singlefile '{}' '{}'", 72 * kScale, page, page, pdf.string(),
                  prefix.string()));
  const std::string pgm = read_file(prefix.string() + ".pgm");
  int width = 0, height = 0, max = 0, header = 0;
  if (std::sscanf(pgm.c_str(), "P5 %d %d %d%n", &width, &height, &max, &header) != 3) return {};
  const char* pixels = pgm.data() + header + 1;
  return ink_of(width, height, [&](int x, int y) { return static_cast<unsigned char>(pixels[y * width + x]); });
}

std::string page_text(const fs::path& pdf, int page) {
  std::string text = run(fmt::format("pdftotext -f {} -l {} '{}' -", page, page, pdf.string()));
  std::erase_if(text, [](char c) { return c == '\n' || c == '\f' || c == ' '; });
  // poppler wraps right-to-left text in embedding marks (U+202A to U+202E).
  for (std::string mark : {"\u202A", "\u202B", "\u202C", "\u202D", "\u202E"})
    for (size_t at; (at = text.find(mark)) != std::string::npos;) text.erase(at, mark.size());
  return text;
}

class PdfGlyphsTest : public HomeTest {
 protected:
  void SetUp() override {
    auto family = exporting::load_cjk_font_family();
    if (!family) GTEST_SKIP() << family.error();
    family_ = *family;
  }
  std::optional<exporting::pdf::FontFamily> family_;
};

TEST_F(PdfGlyphsTest, EveryCharacterThatAnInstalledFontHasIsDrawnAndSearchable) {
  struct Row {
    const char* what;
    std::string text;
  };
  const Row rows[] = {
      {"an ideograph the CFF subsetter drops", "如"},
      {"ideographs", "我们的书"},
      {"an emoji", "😀"},
      {"Arabic", "مرحبا"},
      {"Hebrew", "שלום"},
      {"an Extension B ideograph", "𠀀"},
      {"a combining mark", "q\u0308"},
  };
  // Each row alone on its page: the break after it runs to the page's foot.
  exporting::pdf::Document doc(*family_);
  doc.set_font_size(kFontSize);
  for (const auto& row : rows) {
    doc.push(exporting::pdf::paragraph(row.text));
    doc.push(exporting::pdf::line_break(100));
  }
  const fs::path pdf = home_.home() / "glyphs.pdf";
  ASSERT_TRUE(exporting::pdf::render_to_file(doc, pdf.string()));

  int page = 0;
  for (const auto& row : rows) {
    ++page;
    auto expected = font_rendering(family_->regular.family, row.text);
    if (!expected) {
      std::printf("skipped: no installed font draws %s (%s)\n", row.what, row.text.c_str());
      continue;
    }
    const Ink drawn = page_rendering(pdf, page);
    ASSERT_GT(drawn.count(), 0u) << row.what << " is blank";
    EXPECT_NEAR(drawn.width, expected->width, 3 * kScale) << row.what;
    EXPECT_NEAR(drawn.height, expected->height, 3 * kScale) << row.what;
    EXPECT_GT(overlap(drawn, *expected), 0.7) << row.what;
    EXPECT_EQ(page_text(pdf, page), row.text) << row.what;
  }
}

TEST_F(PdfGlyphsTest, TheTextLayerHoldsTheCharactersThemselves) {
  struct Row {
    const char* what;
    std::string text;
    std::string searchable;  // what the text layer holds: the text itself when empty
  };
  const Row rows[] = {
      {"Devanagari, which no font here has", "नमस्ते", ""},
      {"ideographs newer than the fonts", "中\u9FF2\u9FF8文", ""},
      {"a Plane 3 ideograph", "甲\U00030000乙", ""},
      {"private use", "甲\uE000\U000F0000乙", ""},
      {"an ideographic variation selector", "葛\U000E0100城", ""},
      {"an emoji variation selector", "A\uFE0F字", ""},
      // cairo refuses noncharacters in a text layer; each is drawn and written as U+FFFD
      {"noncharacters", "甲\uFFFF\uFFFE\uFDD0\uFDEF\U0001FFFF\U0010FFFF乙", "甲������乙"},
  };
  exporting::pdf::Document doc(*family_);
  doc.set_font_size(kFontSize);
  for (const auto& row : rows) {
    doc.push(exporting::pdf::paragraph(row.text));
    doc.push(exporting::pdf::line_break(100));
  }
  const fs::path pdf = home_.home() / "layer.pdf";
  auto written = exporting::pdf::render_to_file(doc, pdf.string());
  ASSERT_TRUE(written) << written.error();
  int page = 0;
  for (const auto& row : rows) {
    ++page;
    EXPECT_EQ(page_text(pdf, page), row.searchable.empty() ? row.text : row.searchable) << row.what;
    EXPECT_GT(page_rendering(pdf, page).count(), 0u) << row.what << " is blank";
  }
}

// A document's fonts and font configuration go with it: the heap stays flat over many exports
// (it grew by about 180 KB with each).
TEST_F(PdfGlyphsTest, FontsAreReleasedWithEachDocument) {
  exporting::pdf::Document doc(*family_);
  doc.push(exporting::pdf::paragraph("如此 😀 مرحبا 𠀀 q\u0308"));
  const std::string pdf = (home_.home() / "again.pdf").string();
  // The first exports fill the caches of fontconfig and cairo.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(exporting::pdf::render_to_file(doc, pdf));
  const auto before = static_cast<long>(mallinfo2().uordblks);
  for (int i = 0; i < kExports; ++i) ASSERT_TRUE(exporting::pdf::render_to_file(doc, pdf));
  const auto after = static_cast<long>(mallinfo2().uordblks);
  std::printf("heap growth over %d exports: %ld bytes\n", kExports, after - before);
  EXPECT_LT(after - before, kExports * 16 * 1024);
}

}  // namespace
}  // namespace testing_support
